#include "rules/yara_domain.h"

#include <algorithm>

#include "exe/image_layout.h"

namespace corvelan {

const char* const YaraDosSignatureTest = "(uint16(0) == 0x5A4D or uint16(0) == 0x4D5A)";

namespace {
// The condition's lines stand under "condition:".
const std::string Indent(8, ' ');
// YARA 4.2 allows four nested loops, and "for any x in (expr)" is the only
// way to bind a value.
constexpr int LoopLimit = 4;

// Values that differ only in the bits of a mask m, every combination of
// them present, are the one test v | m == value | m.
struct Cube {
  std::int64_t value;
  std::int64_t mask;
};

bool OneBit(std::int64_t x) { return x > 0 && (x & (x - 1)) == 0; }

std::vector<Cube> Cubes(const std::vector<std::int64_t>& values) {
  std::vector<Cube> cubes;
  for (const std::int64_t value : values) cubes.push_back({value, 0});
  for (bool merged = true; merged;) {
    merged = false;
    for (std::size_t i = 0; i < cubes.size() && !merged; ++i) {
      for (std::size_t j = i + 1; j < cubes.size() && !merged; ++j) {
        const std::int64_t bit = cubes[i].value ^ cubes[j].value;
        if (cubes[i].mask != cubes[j].mask || !OneBit(bit)) continue;
        cubes[i] = {cubes[i].value | bit, cubes[i].mask | bit};
        cubes.erase(cubes.begin() + static_cast<std::ptrdiff_t>(j));
        merged = true;
      }
    }
  }
  return cubes;
}

std::string Test(const YaraExpr& v, const std::vector<std::int64_t>& allowed) {
  // A step none of whose opcodes the command follows holds in no file.
  if (allowed.empty()) return "false";
  const std::vector<Cube> cubes = Cubes(allowed);
  std::string test;
  for (const Cube& c : cubes) {
    if (!test.empty()) test += " or ";
    test += c.mask == 0 ? v.text() + " == " + YaraHex(c.value)
                        : v.text() + " | " + YaraHex(c.mask) + " == " + YaraHex(c.value);
  }
  return cubes.size() > 1 ? "(" + test + ")" : test;
}

std::vector<std::uint8_t> Joined(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  std::sort(a.begin(), a.end());
  return a;
}

// The sign bit and the bits of a 32-bit value.
constexpr std::int64_t SignBit32 = 0x80000000;
constexpr std::int64_t Low32 = 0xFFFFFFFF;
}  // namespace

YaraDomain::YaraDomain(bool objectTable, bool module, int lookups)
    : objectTable_(objectTable), module_(module), lookups_(objectTable && !module ? lookups : 0) {}

void YaraDomain::flush() {
  if (pendingName_.empty()) return;
  const std::string name = std::move(pendingName_);
  pendingName_.clear();
  open(name, pending_.text());
}

void YaraDomain::write(const std::string& text) {
  text_ += Indent + std::string(static_cast<std::size_t>(depth_) * 2, ' ') + text + "\n";
}

void YaraDomain::line(const std::string& text) {
  flush();
  if (dosSignature_) {
    dosSignature_ = false;
    write(std::string(YaraDosSignatureTest) + " and");
  }
  if (factors_) {
    const std::string product = factors_->text();
    factors_.reset();
    write(product + " and");
  }
  write(text);
}

// Written as it comes: the guards waiting for the next line go inside the
// loop, which holds exactly one value.
void YaraDomain::open(const std::string& name, const std::string& values) {
  flush();
  write("for any " + name + " in (" + values + ") : (");
  ++depth_;
}

std::string YaraDomain::finish(const std::string& string, const Value& position) {
  std::int64_t offset = 0;
  // A factor still to be written may name the pending place.
  if (!pendingName_.empty() && !factors_ && position.isName(pendingName_, offset)) {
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

void YaraDomain::ExpectSignature(const Value& v, std::int64_t signature, StepFault) {
  if (!dosSignature_) return guard(v.text() + " == " + YaraHex(signature));
  dosSignature_ = false;
  // The word read both ways multiplies to the same for MZ and ZM; with the
  // signature word as a third factor no other three words of 16 bits give
  // this product.
  Note("MZ or ZM at 0 and the signature at the new header, as one product");
  guard((Value::Name("uint16(0)") * Value::Name("uint16be(0)") * v).text() +
        " == " + YaraHex(std::int64_t{mz::Signature} * mz::SwappedSignature * signature));
}

// A product of the factors at hand cannot wrap: a count of 16 bits and a
// position below 2^47.
void YaraDomain::ExpectOneTo(const Value& v, const Value& hi, StepFault, StepFault) {
  factors_ = factors_ ? *factors_ * (hi / v) : hi / v;
}

void YaraDomain::ExpectNonZero(const Value& v, StepFault) {
  factors_ = factors_ ? *factors_ * v : v;
}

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

YaraExpr YaraDomain::BothNegative(const Value& a, const Value& b) {
  // Two values a constant apart are both negative when the larger is.
  std::int64_t difference = 0;
  if (a.differsByConstant(b, difference)) return (difference >= 0 ? a : b) >> 63;
  return (a & b) >> 63;
}

YaraExpr YaraDomain::EntryRva() {
  if (module_) return Value::Name("pe.entry_point_raw");
  guard("uint32(" + NewHeader().address() + ") == 0x00004550");
  Note("PE entry: the entry point RVA [28h] through the object table");
  return I32(NewHeader() + pe::EntryRvaField);
}

YaraExpr YaraDomain::MapRva(const Value& rva) {
  if (!objectTable_) return Bind(rva);
  if (!module_) return Bind(ObjectTableStep(*this, rva));
  // The module reads the entry point itself, mapped.
  if (rva.text() == "pe.entry_point_raw") return Value::Name("pe.entry_point");
  return Bind(Value::Name("pe.rva_to_offset(" + rva.text() + ")"));
}

// YARA sums in 64 bits; the loader's RVA and object-table sums wrap at 32.
// An RVA is brought back into the signed range before it is compared with an
// object's address (a value read as int32 is there already).
YaraExpr YaraDomain::Signed32(const Value& v) {
  if (v.atom()) return v;
  return ((v + SignBit32) & Low32) - SignBit32;
}

YaraExpr YaraDomain::Wrap32(const Value& v) { return v & Low32; }

// A loop over the objects and one more (none), in which the chosen one is
// the last whose address is not above v: no later one is.
ObjectPick<YaraExpr> YaraDomain::LastObjectAtOrBelow(const Value& v) {
  const ObjectTablePlace<Value> place = ObjectTableOf(*this);
  const Value i = Value::Name("i" + std::to_string(++names_));
  const Value j = Value::Name("j" + std::to_string(++names_));
  const Value none = (i + 1) / (place.Count + 1);
  const Value x = i - i * none;
  const auto below = [&](const Value& k) {
    return ObjectAddress(*this, place.Offset, k).text() + " <= " + v.text();
  };
  open(i.text(), "0.." + place.Count.text());
  guard("(" + none.text() + " == 1 or " + below(x) + ")");
  guard("not for any " + j.text() + " in (" + (i + 1 - none * (place.Count + 1)).text() + ".." +
        (place.Count - 1).text() + ") : (" + below(j) + ")");
  --lookups_;
  return {Value(1) - none, ObjectAddress(*this, place.Offset, x),
          ObjectDataStart(*this, place.Offset, x, steps::RoundsRawPointers(place.FileAlignment))};
}

YaraExpr YaraDomain::Bind(const Value& v, const char* name) {
  flush();
  if (v.constant() || depth_ + 1 + reserved() > LoopLimit) return v;
  pendingName_ = name != nullptr ? name : "p" + std::to_string(++names_);
  pending_ = v;
  return Value::Name(pendingName_);
}

}  // namespace corvelan
