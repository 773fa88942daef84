// The rules a run writes, loaded by the real scanners: yara -s must report
// the signature at every file's start position (plus the bytes trimmed in
// front), clamscan must find every file, and pefile's PEiD reader must
// match every PE file. The families are built by nasm, the mingw compilers
// and the test image builder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "testlib/binary_runner.h"
#include "testlib/exe_builder.h"
#include "testlib/rule_checks.h"

namespace corvelan::testing {
namespace {

// Builds small families of similar programs, runs the tool on them in a temporary directory and
// compares what it reports with what external scanners find. Most tests assemble or compile their
// samples and hand the names to CheckWithScanners, which writes the rules, reads the start
// positions from the tool's output and then queries each scanner in turn. The samples of a family
// share their start code except for one operand, while headers, padding and jumps move that code
// to a different file offset. The last two tests run the tool directly, to check a file that must
// not match and outputs that cannot be written.
const char* const Python = "/usr/bin/python3";

// A missing tool is recorded as a test failure, not a skip, so an incomplete installation cannot
// pass unnoticed. The caller still has to stop by itself when this returns false.
bool Have(const std::string& tool) {
  if (OnPath(tool)) return true;
  ADD_FAILURE() << tool << " is not installed";
  return false;
}

// Keeps just the string lines of the yara output, which look like "0x34:$sig: ...", and reads the
// number as hexadecimal, so this one yields 52. The line naming the rule has no such prefix and is
// passed over. No match gives an empty vector.
std::vector<long> YaraOffsets(const TempDir& dir, const std::string& file) {
  const BinaryResult scan = RunTool({"yara", "-s", dir / "r.yar", dir / file});
  std::vector<long> offsets;
  const std::regex hit("^0x([0-9a-f]+):\\$sig:");
  for (const std::string& line : Lines(scan.out)) {
    std::smatch m;
    if (std::regex_search(line, m, hit)) offsets.push_back(std::stol(m[1], nullptr, 16));
  }
  return offsets;
}

// Reads the trim count from the remark in the rule text. Without that remark nothing was cut off
// and the result is 0, so callers can add it unconditionally.
long FrontTrim(const std::string& rule) {
  std::smatch m;
  const std::regex trim(", ([0-9]+) wildcard byte\\(s\\) in front left out");
  return std::regex_search(rule, m, trim) ? std::stol(m[1]) : 0;
}

// The ep_only choice is made once for the whole database: if the text "ep_only = true" occurs
// anywhere in it, each file is matched at its entry point only. Each file gives one line, its base
// name followed by True or False.
const char* const PeidScript =
    "import sys, os, pefile, peutils\n"
    "db = peutils.SignatureDatabase(sys.argv[1])\n"
    "ep = open(sys.argv[1]).read().find('ep_only = true') >= 0\n"
    "for path in sys.argv[2:]:\n"
    "    print(os.path.basename(path), bool(db.match(pefile.PE(path), ep_only=ep)))\n";

// Prints each file's entry point as a file offset, converted from the RVA through the section
// table. The headers are enough for that, so fast_load leaves the data directories unparsed.
const char* const EntryScript =
    "import sys, os, pefile\n"
    "for path in sys.argv[1:]:\n"
    "    pe = pefile.PE(path, fast_load=True)\n"
    "    rva = pe.OPTIONAL_HEADER.AddressOfEntryPoint\n"
    "    print(os.path.basename(path), pe.get_offset_from_rva(rva))\n";

// Writes the three rules for the family in `dir` and loads them into the
// scanners; `pe` adds the PEiD check.
void CheckWithScanners(const TempDir& dir, const std::vector<std::string>& files,
                       const std::vector<std::string>& options, bool pe) {
  if (!Have("yara") || !Have("clamscan") || (pe && !Have(Python))) return;
  std::vector<std::string> args = {"/NOCFG",        "/EXT",         "/NOPAS",
                                   "--rule-name=r", "--yara=r.yar", "--clamav=r.ndb",
                                   "--peid=r.peid"};
  // The options go in before "--" and the file names after it. The tool runs inside the temporary
  // directory, so the relative rule names above and the bare file names both refer to files there.
  args.insert(args.end(), options.begin(), options.end());
  args.push_back("--");
  args.insert(args.end(), files.begin(), files.end());
  const BinaryResult run = RunCorvelan(args, {.directory = dir.path()});
  ASSERT_EQ(run.exitCode, 0) << run.out;
  const std::string count = std::to_string(files.size());
  // The tool's own count must cover the whole family before the scanners are asked, for example
  // "matches 3 of 3" for three files.
  EXPECT_NE(run.out.find("YARA rule matches " + count + " of " + count), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("ClamAV signature matches " + count + " of " + count + " files"),
            std::string::npos)
      << run.out;
  ExpectReadableRule(dir / "r.yar", dir.path());
  const std::map<std::string, long> starts = StartPositions(run.out, dir);
  const long trim = FrontTrim(dir.read("r.yar"));

  std::vector<std::string> clamscan = {"clamscan", "--no-summary", "-d", dir / "r.ndb"};
  for (const std::string& file : files) {
    const std::vector<long> at = YaraOffsets(dir, file);
    // The yara hit begins where the signature begins, which is after any wildcards cut from its
    // front. With a start of 52 and 2 bytes trimmed, 54 must be among the hits; further hits
    // elsewhere are tolerated.
    EXPECT_NE(std::find(at.begin(), at.end(), starts.at(file) + trim), at.end())
        << file << " starts at " << starts.at(file) << "\n"
        << dir.read("r.yar");
    clamscan.push_back(dir / file);
  }
  // The exit code is not compared with 0, because clamscan returns 1 when it finds something,
  // which is the wanted outcome here.
  const BinaryResult found = RunTool(clamscan);
  for (const std::string& file : files) {
    const std::string line = dir / file + ": ";
    const std::size_t at = found.out.find(line);
    // This has to be fatal: the substr below computes its range from this position and would throw
    // on npos.
    ASSERT_NE(at, std::string::npos) << found.out << found.err;
    // Takes the text between "path: " and the end of that line. ClamAV appends ".UNOFFICIAL" to
    // names from databases that are not its own, so rule r is reported as r.UNOFFICIAL.
    EXPECT_EQ(found.out.substr(at + line.size(), found.out.find('\n', at) - at - line.size()),
              "r.UNOFFICIAL FOUND")
        << dir.read("r.ndb");
  }
  if (!pe) return;
  // At the entry point the rule reads it through the pe module, whose offset
  // is pefile's: the loader's start, which every file's start is here.
  if (options.empty()) {
    const std::string rule = dir.read("r.yar");
    EXPECT_NE(rule.find("import \"pe\"\n"), std::string::npos) << rule;
    EXPECT_NE(rule.find("$sig at pe.entry_point"), std::string::npos) << rule;
    std::vector<std::string> entry = {Python, "-c", EntryScript};
    for (const std::string& file : files) entry.push_back(dir / file);
    const BinaryResult offsets = RunTool(entry);
    ASSERT_EQ(offsets.exitCode, 0) << offsets.err;
    for (const std::string& file : files) {
      // The newline belongs to the search text, so that an expected offset of 52 is not satisfied
      // by a printed 528.
      EXPECT_NE(offsets.out.find(file + " " + std::to_string(starts.at(file)) + "\n"),
                std::string::npos)
          << offsets.out;
    }
  }
  std::vector<std::string> peid = {Python, "-c", PeidScript, dir / "r.peid"};
  for (const std::string& file : files) peid.push_back(dir / file);
  const BinaryResult matched = RunTool(peid);
  ASSERT_EQ(matched.exitCode, 0) << matched.err;
  for (const std::string& file : files) {
    EXPECT_NE(matched.out.find(file + " True"), std::string::npos)
        << matched.out << dir.read("r.peid");
  }
}

// Assembles `source` (nasm -f bin) into dir/name.
void Assemble(const TempDir& dir, const std::string& name, const std::string& source) {
  // The source stays beside the binary as name.asm. A failed assertion leaves only this function,
  // so the calling test goes on with the failure recorded.
  dir.write(name + ".asm", source);
  const BinaryResult assembled =
      RunTool({"nasm", "-f", "bin", "-o", dir / name, dir / (name + ".asm")});
  ASSERT_EQ(assembled.exitCode, 0) << assembled.err << source;
}

// The code every family shares, with one instruction that differs.
std::string Shared(int k) {
  // Only the immediate of "sub sp" depends on k: 16, 17 and 18 for k = 0, 1 and 2. A signature for
  // the family therefore has to allow for a difference inside the code, not just for its changed
  // position. The label lets the callers' jumps refer to this code.
  return "shared: push bp\nmov bp, sp\nsub sp, " + std::to_string(16 + k) +
         "\nmov ah, 9\nmov dx, 1234h\nint 21h\nmov ax, 4C00h\nint 21h\n";
}

// A DOS EXE: header of `paragraphs`, CS:IP as given; `body` follows the
// header at offset 0 of the load image.
std::string DosExe(int paragraphs, const std::string& cs, const std::string& ip,
                   const std::string& body) {
  // The fields written here take 28 bytes (1Ch), and the "times" line pads them to the full header
  // size. So `paragraphs` must be at least 2: that gives 32 bytes and 4 of padding, while 1 would
  // make the repeat count negative and nasm would refuse it. The 64 NOPs at the end keep bytes
  // available after short code.
  return "bits 16\norg 0\ndb 'MZ'\ndw 0, 4, 0, " + std::to_string(paragraphs) +
         ", 0, 0FFFFh, 0, 0FFFEh, 0\ndw " + ip + ", " + cs + "\ndw 1Ch, 0\ntimes " +
         std::to_string(paragraphs * 16) + " - ($ - $$) db 0\nimage:\n" + body +
         "times 64 db 90h\n";
}

TEST(RulesWithScanners, ComFamiliesWhoseEntriesJump) {
  if (!Have("nasm")) return;
  {
    SCOPED_TRACE("near, short and conditional jumps to different targets");
    TempDir dir;
    const char* jumps[] = {"jmp near shared", "jmp short shared", "jz shared"};
    for (int k = 0; k < 3; ++k) {
      // The padding differs along with the kind of jump, so the targets lie at different offsets:
      // 3 + 10 = 13 in J0 and 2 + 30 = 32 in J1. The largest gap, 50 bytes, is still within reach
      // of a short jump. "org 100h" changes addresses only; the file itself begins with the jump.
      Assemble(dir, "J" + std::to_string(k) + ".COM",
               "bits 16\norg 100h\n" + std::string(jumps[k]) + "\ntimes " +
                   std::to_string(10 + 20 * k) + " nop\n" + Shared(k));
    }
    CheckWithScanners(dir, {"J0.COM", "J1.COM", "J2.COM"}, {"/MACROj"}, false);
  }
  {
    SCOPED_TRACE("a chain: jump, skip, MOV jump, far jump through memory");
    TempDir dir;
    for (int k = 0; k < 3; ++k) {
      const std::string pad = std::to_string(4 + 7 * k);
      // In C0 the pad is 4, which puts step3 at offset 9 and step4 at 16, so SI gets 100h + 7 =
      // 107h. The target is aligned to offset 32, and the far pointer becomes 12h:4. The 10h in
      // its segment stands for the 100h bytes in front of a loaded COM file: 120h + 4 - 100h =
      // 24h, the file offset of the shared code.
      Assemble(dir, "C" + std::to_string(k) + ".COM",
               "bits 16\norg 100h\njmp near step2\ntimes " + pad + " nop\nstep2: dw 0\n" +
                   "step3: mov si, step4 - (step3 - $$)\ntimes " + pad + " nop\n" +
                   "step4: jmp far [pointer]\npointer: dw shared - target, 10h + (target - $$) / "
                   "16\nalign 16\ntarget: times " +
                   pad + " nop\n" + Shared(k));
    }
    CheckWithScanners(dir, {"C0.COM", "C1.COM", "C2.COM"}, {"/MACROj2mf"}, false);
  }
  {
    SCOPED_TRACE("32-bit calls");
    TempDir dir;
    for (int k = 0; k < 2; ++k) {
      // The call is written as raw bytes because in 16-bit code nasm would give E8 a 16-bit
      // operand. `$` is the address of the dd itself, so `$ + 4` is the end of the instruction,
      // from which the displacement counts: 3 in K0 and 33 in K1.
      Assemble(dir, "K" + std::to_string(k) + ".COM",
               "bits 16\norg 100h\ndb 0E8h\ndd shared - ($ + 4)\ntimes " +
                   std::to_string(30 * k + 3) + " nop\n" + Shared(k));
    }
    CheckWithScanners(dir, {"K0.COM", "K1.COM"}, {"/MACROk"}, false);
  }
}

TEST(RulesWithScanners, DosFamilies) {
  if (!Have("nasm")) return;
  {
    SCOPED_TRACE("header sizes, CS:IP and CS = FFF0h");
    TempDir dir;
    // The start is header + CS * 16 + IP. A gives 32 + 0 + 20 = 52, and B gives 512 + 16 + 24 =
    // 552, its IP being reduced by the 16 bytes that CS = 1 already adds. In C, FFF0h * 16 + 100h
    // is 100000h, which wraps to 0 in 20 bits, so the code starts right after the 64-byte header.
    Assemble(dir, "A.EXE", DosExe(2, "0", "start - image", "times 20 nop\nstart:\n" + Shared(0)));
    Assemble(dir, "B.EXE",
             DosExe(32, "1", "start - image - 16", "times 40 nop\nstart:\n" + Shared(1)));
    Assemble(dir, "C.EXE", DosExe(4, "0FFF0h", "start - image + 100h", "start:\n" + Shared(2)));
    CheckWithScanners(dir, {"A.EXE", "B.EXE", "C.EXE"}, {}, false);
  }
  {
    SCOPED_TRACE("a near jump, then two bytes skipped");
    TempDir dir;
    for (int k = 0; k < 3; ++k) {
      // Header size and jump distance both change. J0 has a 32-byte header, a 3-byte jump and 5
      // NOPs, so `there` is at 40 and the shared code at 42, past the zero word; in J1 these are
      // 122 and 124.
      Assemble(dir, "J" + std::to_string(k) + ".EXE",
               DosExe(2 + 2 * k, "0", "0",
                      "jmp near there\ntimes " + std::to_string(50 * k + 5) +
                          " nop\nthere: dw 0\n" + Shared(k)));
    }
    CheckWithScanners(dir, {"J0.EXE", "J1.EXE", "J2.EXE"}, {"/MACROj2"}, false);
  }
  {
    SCOPED_TRACE("a long call");
    TempDir dir;
    for (int k = 0; k < 2; ++k) {
      // The far call's operand is split into offset and segment relative to the load image. L0 has
      // `there` at 5 + 3 = 8, written as 0:8. L1 has it at 5 + 43 = 48, written as 3:0, so here
      // the segment part alone carries the distance.
      Assemble(dir, "L" + std::to_string(k) + ".EXE",
               DosExe(2 + 6 * k, "0", "0",
                      "db 9Ah\ndw (there - image) % 16, (there - image) / 16\ntimes " +
                          std::to_string(40 * k + 3) + " nop\nthere:\n" + Shared(k)));
    }
    CheckWithScanners(dir, {"L0.EXE", "L1.EXE"}, {"/MACROc"}, false);
  }
}

// The counterpart of Shared for images built without an assembler: 21 bytes in which only the
// sixth, the stack size, changes with k.
Bytes Code(int k) {
  return {0x55, 0x8B, 0xEC, 0x83, 0xEC, static_cast<std::uint8_t>(0x10 + k),
          0x53, 0x56, 0x57, 0x8B, 0x45, 0x08,
          0x50, 0xE8, 0x12, 0x34, 0x00, 0x00,
          0xC3, 0x90, 0x90};
}

TEST(RulesWithScanners, NeAndPeImages) {
  {
    SCOPED_TRACE("NE: alignment shifts 9, 4 and 0");
    TempDir dir;
    const struct {
      // Each row places the entry at (sector << shift) + ip: 2 << 9 plus 10h is 410h, 30h << 4
      // plus 8 is 308h, and 400h << 0 plus 2 is 402h.
      std::uint16_t shift, sector, ip;
    } ne[] = {{9, 2, 0x10}, {4, 0x30, 0x08}, {0, 0x400, 0x02}};
    std::vector<std::string> names;
    for (int k = 0; k < 3; ++k) {
      const std::size_t at = (std::size_t{ne[k].sector} << ne[k].shift) + ne[k].ip;
      // CS is a segment number counted from 1, so 2 selects the second entry of segmentSectors.
      // The size leaves 80h bytes from the entry on, enough for the 21 bytes put there.
      Bytes image = BuildNe({.shift = ne[k].shift,
                             .cs = 2,
                             .ip = ne[k].ip,
                             .segmentSectors = {1, ne[k].sector},
                             .size = at + 0x80});
      Put(image, at, Code(k));
      names.push_back("N" + std::to_string(k) + ".EXE");
      dir.write(names.back(), image);
    }
    CheckWithScanners(dir, names, {}, false);
  }
  {
    SCOPED_TRACE("PE: raw pointers 400h and 401h with a file alignment of 200h");
    TempDir dir;
    std::vector<std::string> names;
    for (std::uint32_t k = 0; k < 2; ++k) {
      // The Windows loader rounds a raw pointer down to a multiple of 200h, so 401h is read as
      // 400h. The entry RVA 2020h of the second file therefore lies at 420h, not 421h, and the
      // code is put at that rounded place.
      const std::uint32_t raw = 0x400 + k;
      Bytes image = BuildPe({.entryRva = 0x2010 + 0x10 * k,
                             .fileAlignment = 0x200,
                             .sections = {{.virtualAddress = 0x1000,
                                           .rawPointer = 0x200,
                                           .rawSize = 0x200,
                                           .virtualSize = 0x200},
                                          {.virtualAddress = 0x2000,
                                           .rawPointer = raw,
                                           .rawSize = 0x200,
                                           .virtualSize = 0x200}},
                             .size = 0x600});
      Put(image, 0x410 + 0x10 * k, Code(static_cast<int>(k)));
      names.push_back("P" + std::to_string(k) + ".EXE");
      dir.write(names.back(), image);
    }
    CheckWithScanners(dir, names, {}, true);
  }
}

TEST(RulesWithScanners, MingwProgramsAndAnRvaJump) {
  const char* const sources[] = {
      "#include <stdio.h>\nint main(void) { puts(\"hello\"); return 0; }\n",
      "#include <stdio.h>\nint main(int c, char **v) { printf(\"%d %s\\n\", c, v[0]); return 1; "
      "}\n",
      "#include <string.h>\nint main(int c, char **v) { return (int)strlen(v[c - 1]); }\n"};
  // The entry point of these programs is the C runtime's startup code, not main, so different
  // sources still form one family. Each architecture is its own family, and a missing compiler
  // fails the test but lets the other one run.
  for (const std::string arch : {"i686", "x86_64"}) {
    SCOPED_TRACE(arch);
    const std::string compiler = arch + "-w64-mingw32-gcc";
    if (!Have(compiler)) continue;
    TempDir dir;
    std::vector<std::string> names;
    for (int k = 0; k < 3; ++k) {
      names.push_back("M" + std::to_string(k) + ".exe");
      dir.write("m.c", sources[k]);
      const BinaryResult built = RunTool({compiler, "-O1", "-o", dir / names.back(), dir / "m.c"});
      ASSERT_EQ(built.exitCode, 0) << built.err;
    }
    CheckWithScanners(dir, names, {}, true);
  }
  if (!Have("nasm") || !Have("i686-w64-mingw32-ld")) return;
  TempDir dir;
  std::vector<std::string> names;
  for (int k = 0; k < 2; ++k) {
    names.push_back("R" + std::to_string(k) + ".EXE");
    // The jump crosses from .text into a section of its own, so the linker stores a distance in
    // memory. Its target in the file has to be found through the section table, as the gap between
    // two sections can differ between memory and file. The NOP count, 3 or 19, also moves the
    // target within its section.
    dir.write("r.asm",
              "bits 32\nsection .text\nglobal _entry\n_entry:\n  jmp away\n  nop\n"
              "section .away code\ntimes " +
                  std::to_string(16 * k + 3) +
                  " nop\naway:\n  push ebp\n  mov ebp, esp\n  sub esp, " + std::to_string(8 + k) +
                  "\n  xor eax, eax\n  leave\n  ret\n");
    ASSERT_EQ(RunTool({"nasm", "-f", "win32", "-o", dir / "r.obj", dir / "r.asm"}).exitCode, 0);
    ASSERT_EQ(RunTool({"i686-w64-mingw32-ld", "-e", "_entry", "--subsystem", "console", "-o",
                       dir / names.back(), dir / "r.obj"})
                  .exitCode,
              0);
  }
  CheckWithScanners(dir, names, {"/MACROr"}, true);
}

TEST(RulesWithScanners, PackedSamplesOfClamav) {
  // Raw-data pointer 1 in one, the PE header inside the DOS header in the other.
  for (const std::string name : {"clam.exe", "clam-upack.exe"}) {
    SCOPED_TRACE(name);
    const std::string path = "/usr/share/clamav-testfiles/" + name;
    std::ifstream real(path, std::ios::binary);
    if (!real) {
      ADD_FAILURE() << "clamav-testfiles is not installed (" << path << ")";
      continue;
    }
    TempDir dir;
    // The sample is copied byte for byte into the temporary directory, since CheckWithScanners
    // expects its inputs there and writes the rules beside them. It is a family of one, so the
    // expected counts are "1 of 1".
    dir.write(name, std::string(std::istreambuf_iterator<char>(real), {}));
    CheckWithScanners(dir, {name}, {}, true);
  }
}

TEST(RulesWithScanners, AnotherFamilysFileDoesNotMatch) {
  if (!Have("nasm") || !Have("yara")) return;
  TempDir dir;
  // A starts at 32 + 20 = 52 and B at 64 + 40 = 104. X has A's layout but IP 0, so its entry is at
  // 32 while the shared bytes still stand at 52.
  Assemble(dir, "A.EXE", DosExe(2, "0", "start - image", "times 20 nop\nstart:\n" + Shared(0)));
  Assemble(dir, "B.EXE", DosExe(4, "0", "start - image", "times 40 nop\nstart:\n" + Shared(1)));
  // The same bytes at A's start offset, but an entry elsewhere.
  Assemble(dir, "X.EXE", DosExe(2, "0", "0", "times 20 nop\nstart:\n" + Shared(0)));
  const BinaryResult run = RunCorvelan({"/NOCFG", "/NOPAS", "--yara=r.yar", "--", "A.EXE", "B.EXE"},
                                       {.directory = dir.path()});
  ASSERT_EQ(run.exitCode, 0) << run.out;
  // The single hit in A shows that the rule loads and works. The empty result for X then means
  // that its condition failed, as yara lists strings only for rules that match.
  EXPECT_EQ(YaraOffsets(dir, "A.EXE").size(), 1u);
  EXPECT_TRUE(YaraOffsets(dir, "X.EXE").empty());
}

TEST(RulesWithScanners, RuleFilesThatCannotBeWritten) {
  TempDir dir;
  dir.write("A.COM", Code(1));
  dir.write("B.COM", Code(2));
  // Each case expects its own exit code and a piece of the message. /dev/full can be opened but
  // rejects what is written, so it tests a failure during writing, unlike the missing directory.
  // /OVER is given where the output path already exists.
  const struct {
    const char* what;
    std::vector<std::string> options;
    int code;
    std::string line;
  } cases[] = {
      {"missing directory",
       {"--yara=" + (dir / "no/r.yar")},
       3,
       "IO error: Path not found - " + (dir / "no/r.yar")},
      {"full device", {"/OVER", "--clamav=/dev/full"}, 101, "/dev/full"},
      {"an input file",
       {"/OVER", "--peid=A.COM"},
       149,
       "The output file A.COM is one of the input files."},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"/NOCFG", "/NOPAS"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"--", "A.COM", "B.COM"});
    const BinaryResult run = RunCorvelan(args, {.directory = dir.path()});
    EXPECT_EQ(run.exitCode, c.code) << c.what << "\n" << run.out;
    EXPECT_NE(run.out.find(c.line), std::string::npos) << c.what << "\n" << run.out;
  }
  // A.COM was named as an output in the last case although it is an input. It must still have its
  // 21 bytes, which shows that the refusal came before the file was truncated or replaced by a
  // rule of another length.
  EXPECT_EQ(dir.read("A.COM").size(), Code(1).size());
}

}  // namespace
}  // namespace corvelan::testing
