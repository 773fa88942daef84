#include "support/option_table.h"

namespace corvelan {

// Display names of options are padded to 7 so that the help texts line up.
const std::array<OptionEntry, OptionCount> OptionTable = {{
    {0, "c", "c", false, "evaluate a long call (only EXE)"},
    {1, "f", "f", false, "evaluate a far jump"},
    {2, "j", "j", false, "evaluate a jump/call"},
    {3, "k", "k", false, "evaluate a 32 bit jump/call (E8h)"},
    {4, "m", "m", false, "evaluate a MOV jump"},
    {5, "r", "r", false, "evaluate a 32 bit RVA jump (E9h)"},
    {6, "_", "_", false, "seperator for macro commands (ignored)"},
    {7, "SETIPn ", "SETIP", false, "change IP to n"},
    {8, "ADDIPn ", "ADDIP", false, "add IP to old one (subtract if n < 0)"},
    {9, "BIN    ", "BIN", true, "create binary output to STDOUT"},
    {10, "ENDn   ", "END", false, "go to the end of the file - n Bytes."},
    {11, "?, /H  ", "HELP", false, "this help screen"},
    {12, "MAGICn ", "MAGIC", false, "set the magic number for the Pascal output"},
    {13, "NOCFG  ", "NOCFG", false, "do not use the configuration file"},
    {14, "NODIS  ", "NODIS", true, "do not disassemble"},
    {15, "NOHEAD ", "NOHEAD", true, "disable output of header"},
    {16, "NOPAS  ", "NOPAS", true, "do not write to Pascal file"},
    {17, "NOCON  ", "NOCON", true, "do not write to STDOUT"},
    {18, "NONE   ", "NONE", true, "do not compare NE/PE executables"},
    {19, "OVER   ", "OVER", true, "overwrite the Pascal file without asking"},
    {20, "NAMEx  ", "NAME", true, "set \"x\" as Pascal file"},
    {21, "PASLENn", "PASLEN", false, "set the length of the Pascal file to n (80)"},
    {22, "STOPBn ", "STOPB", false, "stop comapring after n bytes (infinite)"},
    {23, "STOPEn ", "STOPE", false, "stop comapring after n-th byte mismatch (infinite)"},
    {24, "STOPMn ", "STOPM", false, "stop comapring after n matches (infinite)"},
    {25, "GOTOn  ", "GOTO", false, "start comparing at filepos n (0)"},
    {26, "DIFF   ", "DIFF", true, "show only NOT identical bytes"},
    {27, "EXT    ", "EXT", true, "extended output"},
    {28, "MACROx ", "MACRO", false, "execute macro commands \"x\""},
}};

}  // namespace corvelan
