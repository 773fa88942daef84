#include "rules/yara_condition.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "disasm/opcodes.h"

namespace corvelan {

namespace {
// The condition's lines stand under "condition:".
const std::string Indent(8, ' ');

std::string Hex(std::int64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

std::string Signed(std::int64_t value) {
  return value < 0 ? " - " + std::to_string(-value) : " + " + std::to_string(value);
}

// A position: a bound name (or filesize, or nothing) plus a constant.
struct Pos {
  std::string name;
  std::int64_t offset = 0;

  std::string text() const {
    if (name.empty()) return std::to_string(offset);
    return offset == 0 ? name : name + Signed(offset);
  }
  std::string at(std::int64_t more) const { return Pos{name, offset + more}.text(); }
  std::string grouped() const { return name.empty() || offset == 0 ? text() : "(" + text() + ")"; }
};

// YARA 4.2 allows four nested loops, and "for any x in (expr)" is the only
// way to bind a value; a step binds its position while the loops left allow,
// else its expression is written out where it is used.
constexpr int LoopLimit = 4;

// The condition as nested lines: guards joined by "and", bindings that open
// a scope closed at the end.
class Builder {
 public:
  void comment(const std::string& text) { add("// " + text); }
  void guard(const std::string& test) { add(test + " and"); }
  void open(const std::string& name, const std::string& values) {
    add("for any " + name + " in (" + values + ") : (");
    ++depth_;
  }
  int depth() const { return depth_; }
  std::string fresh(const std::string& prefix) { return prefix + std::to_string(++count_); }
  std::string finish(const std::string& last) {
    add(last);
    if (depth_ > 0) text_ += Indent + std::string(static_cast<std::size_t>(depth_), ')') + "\n";
    return text_;
  }

 private:
  void add(const std::string& line) {
    text_ += Indent + std::string(static_cast<std::size_t>(depth_) * 2, ' ') + line + "\n";
  }
  std::string text_;
  int depth_ = 0;
  int count_ = 0;
};

std::string OpcodeGuard(const std::string& at, const std::vector<std::uint8_t>& opcodes) {
  std::string test;
  for (const std::uint8_t op : opcodes) {
    if (!test.empty()) test += " or ";
    test += "uint8(" + at + ") == " + Hex(op);
  }
  return opcodes.size() > 1 ? "(" + test + ")" : test;
}

// 1 when the byte at `at` is one of `opcodes`, else 0, as arithmetic.
std::string OpcodeIndicator(const std::string& at, const std::vector<std::uint8_t>& opcodes) {
  std::string sum;
  for (const std::uint8_t op : opcodes) {
    if (!sum.empty()) sum += " + ";
    sum += "(1 - ((uint8(" + at + ") ^ " + Hex(op) + ") + 0xFF) \\ 0x100)";
  }
  return "(" + sum + ")";
}

std::vector<std::uint8_t> Among(const std::vector<std::uint8_t>& seen,
                                std::initializer_list<std::uint8_t> accepted) {
  std::vector<std::uint8_t> out;
  for (const std::uint8_t op : seen) {
    if (std::find(accepted.begin(), accepted.end(), op) != accepted.end()) out.push_back(op);
  }
  return out;
}

// The new header and, in a PE file, its object table.
const std::string NewHeader = "uint32(0x3C)";
const std::string Objects = "uint8(" + NewHeader + " + 0x06)";
const std::string Table = "(" + NewHeader + " + 0x18 + uint16(" + NewHeader + " + 0x14))";
// 1 when the file alignment is 200h or more: raw pointers then round down.
const std::string Rounds = "((uint32(" + NewHeader + " + 0x3C) \\ 0x200 + 0x7FFFFF) \\ 0x800000)";

// YARA sums in 64 bits; the loader's RVA and object-table sums wrap at 32.
// An RVA is brought back into the signed range before it is compared with an
// object's address, a mapped offset to its unsigned value (one past 2 GiB is
// beyond every file, as it is for the program).
std::string SignedWrap(const std::string& x) {
  return "(((" + x + " + 0x80000000) & 0xFFFFFFFF) - 0x80000000)";
}
std::string UnsignedWrap(const std::string& x) { return "((" + x + ") & 0xFFFFFFFF)"; }

std::string ObjectAddress(const std::string& k) {
  return "int32(" + Table + " + " + k + " * 40 + 0x0C)";
}

class ConditionWriter {
 public:
  ConditionWriter(const StartRecipe& recipe, PeReading reading)
      : recipe_(recipe), module_(reading == PeReading::Module && UsesPeReading(recipe)) {}

  std::string write(std::int32_t frontTrim, std::string_view stringName) {
    // RVA jumps are mapped only from a PE entry point, itself mapped too;
    // the module maps them without loops.
    mapsLeft_ =
        UsesPeReading(recipe_) && !module_ ? static_cast<int>(ObjectTableLookups(recipe_)) : 0;
    if (recipe_.Base == StartBase::End && recipe_.EndsAtNewHeader) {
      return endBeforeNewHeader(frontTrim, stringName);
    }
    start();
    for (std::size_t i = 0; i < recipe_.Steps.size(); ++i) {
      rvaWanted_ =
          std::any_of(recipe_.Steps.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                      recipe_.Steps.end(), [](const MacroStep& s) { return s.Letter == 'r'; });
      step(recipe_.Steps[i], i + 1);
    }
    return b_.finish(std::string(stringName) + " at " + p_.at(frontTrim));
  }

 private:
  // Loops the mappings still to come keep free: one each, and one more for
  // the inner loop of the last.
  int reserved() const { return mapsLeft_ > 0 ? mapsLeft_ + 1 : 0; }

  void position(const std::string& expr) {
    if (b_.depth() + 1 + reserved() <= LoopLimit) {
      const std::string p = b_.fresh("p");
      b_.open(p, expr);
      p_ = {p, 0};
    } else {
      p_ = {"(" + expr + ")", 0};
    }
  }

  void start() {
    if (recipe_.Base == StartBase::Goto) {
      b_.comment("the offset given for every file");
      p_ = {"", recipe_.BaseValue};
      return;
    }
    if (recipe_.Base == StartBase::End) {
      b_.comment("this far in front of the end of the file");
      p_ = {"filesize", -std::int64_t{recipe_.BaseValue}};
      return;
    }
    rva_ = "0";
    switch (recipe_.Kind) {
      case NormalFile:
        b_.comment(recipe_.Ip == IpChange::None ? "a COM file starts at its first byte"
                                                : "the IP given, as a file position");
        p_ = {"", recipe_.Ip == IpChange::None ? 0 : recipe_.IpValue};
        return;
      case DosExe:
        return dosEntry();
      case LinearExe:
        MzGuard();
        b_.guard("(uint16(" + NewHeader + ") == 0x454C or uint16(" + NewHeader + ") == 0x584C)");
        b_.comment("a linear executable is compared from its first byte");
        p_ = {"", 0};
        return;
      case NewExe:
        return neEntry();
      case PortableExe:
        return peEntry();
    }
  }

  std::string endBeforeNewHeader(std::int32_t frontTrim, std::string_view stringName) {
    const std::string cut =
        "(uint16(0) == 0x5A4D or uint16(0) == 0x4D5A) and int32(0x3C) > uint16(0x08) * 16 and "
        "int32(0x3C) < filesize";
    const std::int64_t back = std::int64_t{frontTrim} - recipe_.BaseValue;
    const std::string sig(stringName);
    b_.comment("this far in front of the end, which a new-header offset inside the file moves");
    return b_.finish("((" + cut + ") and " + sig + " at " + Pos{NewHeader + " - 1", back}.text() +
                     ") or (not (" + cut + ") and " + sig + " at " + Pos{"filesize", back}.text() +
                     ")");
  }

  void MzGuard() { b_.guard("(uint16(0) == 0x5A4D or uint16(0) == 0x4D5A)"); }

  void dosEntry() {
    MzGuard();
    std::string ip = "uint16(0x14)";
    if (recipe_.Ip == IpChange::Set) ip = std::to_string(recipe_.IpValue);
    if (recipe_.Ip == IpChange::Add) ip += Signed(recipe_.IpValue);
    b_.comment("CS:IP behind the header, folded at one megabyte");
    // One megabyte off at most once, as the program folds: the sum reaches
    // 20FFDFh, which a remainder would fold twice.
    const std::string sum = "(uint16(0x16) * 16 + uint16(0x08) * 16 + " + ip + ")";
    position(sum + " - (" + sum + " \\ 0x100000 + 1) \\ 2 * 0x100000");
  }

  void neEntry() {
    MzGuard();
    const std::string h = NewHeader;
    const std::string cs = "uint16(" + h + " + 0x16)";
    const std::string sector =
        "uint16(" + h + " + uint16(" + h + " + 0x22) + (" + cs + " - 1) * 8)";
    b_.guard("uint16(" + h + ") == 0x454E");
    b_.comment("the entry segment's sector in the segment table, shifted by the alignment");
    b_.guard(cs + " >= 1 and " + cs + " <= uint16(" + h + " + 0x1C) and " + sector + " != 0");
    position("(" + sector + " << (uint16(" + h + " + 0x32) % 32)) + uint16(" + h + " + 0x14)");
  }

  void peEntry() {
    if (module_) {
      rva_ = "pe.entry_point_raw";
      p_ = {"pe.entry_point", 0};
      return;
    }
    MzGuard();
    b_.guard("uint32(" + NewHeader + ") == 0x00004550");
    b_.comment("the entry point RVA through the object table");
    rva_ = "int32(" + NewHeader + " + 0x28)";
    mapRva(rva_);
  }

  // Loops over the objects and one more (none): the chosen one is the last
  // whose virtual address is not above the RVA `v`; with none the offset is
  // the RVA itself.
  void mapRva(const std::string& v) {
    if (module_) {
      position("pe.rva_to_offset(" + v + ")");
      return;
    }
    const std::string i = b_.fresh("i"), j = b_.fresh("j");
    const std::string none = "((" + i + " + 1) \\ (" + Objects + " + 1))";
    const std::string x = "(" + i + " - " + i + " * " + none + ")";
    const std::string raw = "uint32(" + Table + " + " + x + " * 40 + 0x14)";
    b_.open(i, "0.." + Objects);
    b_.guard("(" + none + " == 1 or " + ObjectAddress(x) + " <= " + v + ")");
    b_.guard("not for any " + j + " in (" + i + " + 1 - " + none + " * (" + Objects + " + 1).." +
             Objects + " - 1) : (" + ObjectAddress(j) + " <= " + v + ")");
    --mapsLeft_;
    position(UnsignedWrap(v + " - (1 - " + none + ") * (" + ObjectAddress(x) + " - (" + raw +
                          " - " + raw + " % 0x200 * " + Rounds + "))"));
  }

  void moveRva(const Pos& from) {
    if (rvaWanted_) rva_ = "(" + rva_ + " + " + p_.text() + " - " + from.grouped() + ")";
  }

  void step(const MacroStep& step, std::size_t number) {
    if (step.Letter == 0) {
      p_.offset += step.Skip;
      if (rvaWanted_) rva_ = "(" + rva_ + Signed(step.Skip) + ")";
      return;
    }
    b_.comment("step " + std::to_string(number) + ": " + std::string(1, step.Letter));
    const Pos from = p_;
    const std::string at = from.text();
    switch (step.Letter) {
      case 'j':
        jump(step, from);
        break;
      case 'k':
        b_.guard(OpcodeGuard(at, {OpNearCall}));
        position(at + " + int32(" + from.at(1) + ") + 5");
        break;
      case 'm': {
        b_.guard(OpcodeGuard(at, step.Opcodes));
        const std::string value = "uint16(" + from.at(1) + ")";
        // COM files are loaded at 100h.
        position(recipe_.Kind == NormalFile ? at + " + (" + value + " + 0xFF00) % 0x10000"
                                            : at + " + " + value);
        break;
      }
      case 'c':
        b_.guard(OpcodeGuard(at, {OpFarCall}));
        position("uint16(" + from.at(3) + ") * 16 + uint16(0x08) * 16 + uint16(" + from.at(1) +
                 ")");
        rva_ = "0";
        return;
      case 'f': {
        b_.guard(OpcodeGuard(at, {0xFF}) + " and uint8(" + from.at(1) + ") == 0x2E");
        // The pointer, and the segment less the COM origin in paragraphs.
        const std::string pointer = "((uint16(" + from.at(2) + ") + 0xFF00) % 0x10000)";
        position("(uint16(" + pointer + " + 2) + 0xFFF0) % 0x10000 * 16 + uint16(" + pointer + ")");
        return;
      }
      case 'r': {
        b_.guard(OpcodeGuard(at, {OpNearJump}));
        const std::string sum = rva_ + " + int32(" + from.at(1) + ") + 5";
        // The module takes the RVA as the file holds it; a sum that wraps is
        // one the self-test finds the module does not follow.
        const std::string v = module_ ? sum : SignedWrap(sum);
        if (recipe_.Kind == PortableExe && recipe_.Base == StartBase::Entry) {
          mapRva(v);
        } else {
          position(v);
        }
        rva_ = v;
        return;
      }
      default:
        return;
    }
    moveRva(from);
  }

  // E8h/E9h with the wrap rule of backward jumps, EBh/74h/E3h with a signed
  // byte; for a family that shows both kinds, each move counts only for its
  // opcodes.
  void jump(const MacroStep& step, const Pos& from) {
    const std::string at = from.text();
    const auto nears = Among(step.Opcodes, {OpNearCall, OpNearJump});
    const auto shorts = Among(step.Opcodes, {OpShortJump, OpJumpIfZero, OpJumpIfCxZero});
    b_.guard(OpcodeGuard(at, step.Opcodes));
    const std::string d = "int16(" + from.at(1) + ")";
    // d + 3 modulo 64 KiB, less 64 KiB again for a backward jump that stays
    // inside the file: x >> 63 is -1 for a negative x.
    const std::string nearMove = "(" + d + " + 0x10003) % 0x10000 - 0x10000 * (((" + d +
                                 " + 3) >> 63) * ((0 - " + from.grouped() + " - " + d + ") >> 63))";
    const std::string shortMove = "(int8(" + from.at(1) + ") + 2)";
    std::string move;
    if (shorts.empty()) {
      move = nearMove;
    } else if (nears.empty()) {
      move = shortMove;
    } else {
      move = OpcodeIndicator(at, nears) + " * (" + nearMove + ") + " + OpcodeIndicator(at, shorts) +
             " * " + shortMove;
    }
    position(at + " + " + move);
  }

  const StartRecipe& recipe_;
  const bool module_;
  Builder b_;
  Pos p_;
  std::string rva_ = "0";
  bool rvaWanted_ = false;
  int mapsLeft_ = 0;
};
}  // namespace

bool UsesPeReading(const StartRecipe& recipe) {
  return recipe.Kind == PortableExe && recipe.Base == StartBase::Entry;
}

std::string YaraCondition(const StartRecipe& recipe, std::int32_t frontTrim,
                          std::string_view stringName, PeReading reading) {
  return ConditionWriter(recipe, reading).write(frontTrim, stringName);
}

std::size_t ObjectTableLookups(const StartRecipe& recipe) {
  return (UsesPeReading(recipe) ? 1 : 0) + static_cast<std::size_t>(std::count_if(
                                               recipe.Steps.begin(), recipe.Steps.end(),
                                               [](const MacroStep& s) { return s.Letter == 'r'; }));
}

}  // namespace corvelan
