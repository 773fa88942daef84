#include "rules/yara_domain.h"

#include <algorithm>

#include "exe/image_layout.h"

namespace corvelan {

namespace {
// The condition's lines stand under "condition:".
const std::string Indent(8, ' ');
// YARA 4.2 allows four nested loops, and "for any x in (expr)" is the only
// way to bind a value.
constexpr int LoopLimit = 4;

std::string Test(const YaraExpr& v, const std::vector<std::int64_t>& allowed) {
  // A step none of whose opcodes the command follows holds in no file.
  if (allowed.empty()) return "false";
  std::string test;
  for (const std::int64_t value : allowed) {
    if (!test.empty()) test += " or ";
    test += v.text() + " == " + YaraHex(value);
  }
  return allowed.size() > 1 ? "(" + test + ")" : test;
}

std::vector<std::uint8_t> Joined(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  std::sort(a.begin(), a.end());
  return a;
}

// YARA sums in 64 bits; the loader's RVA and object-table sums wrap at 32.
// An RVA is brought back into the signed range before it is compared with an
// object's address, a mapped offset to its unsigned value (one past 2 GiB is
// beyond every file, as it is for the program).
std::string SignedWrap(const std::string& x) {
  return "(((" + x + " + 0x80000000) & 0xFFFFFFFF) - 0x80000000)";
}
std::string UnsignedWrap(const std::string& x) { return "((" + x + ") & 0xFFFFFFFF)"; }
}  // namespace

YaraDomain::YaraDomain(bool objectTable, bool module, int lookups)
    : objectTable_(objectTable), module_(module), lookups_(objectTable && !module ? lookups : 0) {}

void YaraDomain::flush() {
  if (pendingName_.empty()) return;
  const std::string name = std::move(pendingName_);
  pendingName_.clear();
  open(name, pending_.text());
}

void YaraDomain::line(const std::string& text) {
  flush();
  text_ += Indent + std::string(static_cast<std::size_t>(depth_) * 2, ' ') + text + "\n";
}

void YaraDomain::open(const std::string& name, const std::string& values) {
  line("for any " + name + " in (" + values + ") : (");
  ++depth_;
}

std::string YaraDomain::finish(const std::string& string, const Value& position) {
  std::int64_t offset = 0;
  if (!pendingName_.empty() && position.isName(pendingName_, offset)) {
    pendingName_.clear();
    return finish(string + " at " + (pending_ + offset).text());
  }
  return finish(string + " at " + position.text());
}

std::string YaraDomain::finish(const std::string& last) {
  line(last);
  if (depth_ > 0) text_ += Indent + std::string(static_cast<std::size_t>(depth_), ')') + "\n";
  return text_;
}

void YaraDomain::Expect(const Value& v, const std::vector<std::int64_t>& allowed, StepFault) {
  guard(Test(v, allowed));
}

void YaraDomain::ExpectRange(const Value& v, const Value& lo, const Value& hi, StepFault,
                             StepFault) {
  guard(v.text() + " >= " + lo.text() + " and " + v.text() + " <= " + hi.text());
}

void YaraDomain::ExpectNonZero(const Value& v, StepFault) { guard(v.text() + " != 0"); }

YaraExpr YaraDomain::ByOpcode(const Value& at, const std::vector<std::uint8_t>& first,
                              const std::function<Value()>& firstMove,
                              const std::vector<std::uint8_t>& second,
                              const std::function<Value()>& secondMove) {
  const Value opcode = U8(at);
  const std::vector<std::uint8_t> both = Joined(first, second);
  guard(Test(opcode, {both.begin(), both.end()}));
  if (second.empty()) return firstMove();
  if (first.empty()) return secondMove();
  // 1 \ (1 + x) is 1 for x = 0 and 0 above: one indicator per opcode of the
  // first class, the second class's move where it is 0.
  Value isFirst(0);
  for (const std::uint8_t op : first)
    isFirst = isFirst + Value(1) / (Value(1) + (opcode ^ Value::Hex(op)));
  const Value other = secondMove();
  return other + (firstMove() - other) * isFirst;
}

YaraExpr YaraDomain::EntryRva() {
  if (module_) return Value::Name("pe.entry_point_raw");
  guard("uint32(" + NewHeader().address() + ") == 0x00004550");
  Note("PE entry: the entry point RVA [28h] through the object table");
  return I32(NewHeader() + pe::EntryRvaField);
}

YaraExpr YaraDomain::MapRva(const Value& rva) {
  if (!objectTable_) return Bind(rva);
  if (!module_) return headerLookup(rva);
  // The module reads the entry point itself, mapped.
  if (rva.text() == "pe.entry_point_raw") return Value::Name("pe.entry_point");
  return Bind(Value::Name("pe.rva_to_offset(" + rva.text() + ")"));
}

// Loops over the objects and one more (none): the chosen one is the last
// whose virtual address is not above the RVA; with none the offset is the
// RVA itself.
YaraExpr YaraDomain::headerLookup(const Value& rva) {
  const std::string header = NewHeader().text();
  const std::string objects = "uint8(" + header + " + 0x06)";
  const std::string table = "(" + header + " + 0x18 + uint16(" + header + " + 0x14))";
  // 1 when the file alignment is 200h or more: raw pointers then round down.
  const std::string rounds = "((uint32(" + header + " + 0x3C) \\ 0x200 + 0x7FFFFF) \\ 0x800000)";
  const auto address = [&](const std::string& k) {
    return "int32(" + table + " + " + k + " * 40 + 0x0C)";
  };
  // A value read as int32 is in the signed range already.
  const std::string v = rva.atom() ? rva.text() : SignedWrap(rva.text());
  const std::string i = "i" + std::to_string(++names_), j = "j" + std::to_string(++names_);
  const std::string none = "((" + i + " + 1) \\ (" + objects + " + 1))";
  const std::string x = "(" + i + " - " + i + " * " + none + ")";
  const std::string raw = "uint32(" + table + " + " + x + " * 40 + 0x14)";
  open(i, "0.." + objects);
  guard("(" + none + " == 1 or " + address(x) + " <= " + v + ")");
  guard("not for any " + j + " in (" + i + " + 1 - " + none + " * (" + objects + " + 1).." +
        objects + " - 1) : (" + address(j) + " <= " + v + ")");
  --lookups_;
  return Bind(Value::Name(UnsignedWrap(v + " - (1 - " + none + ") * (" + address(x) + " - (" + raw +
                                       " - " + raw + " % 0x200 * " + rounds + "))")));
}

YaraExpr YaraDomain::Bind(const Value& v, const char* name) {
  flush();
  if (v.constant() || depth_ + 1 + reserved() > LoopLimit) return v;
  pendingName_ = name != nullptr ? name : "p" + std::to_string(++names_);
  pending_ = v;
  return Value::Name(pendingName_);
}

}  // namespace corvelan
