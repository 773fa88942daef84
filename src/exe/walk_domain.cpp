/*
 * Evaluates the start steps on plain 64-bit numbers, taking bytes from the windows the caller
 * registers. A failure does not stop a step: it goes on with 0 or the unexpected value, while the
 * first fault stays recorded. Results therefore count only while fault() is None. The windows and
 * the object table are borrowed and must outlive the walk.
 */
#include "exe/walk_domain.h"

#include <algorithm>

#include "support/position_arithmetic.h"

namespace corvelan {

WalkDomain& WalkDomain::window(std::int64_t start, std::span<const std::uint8_t> bytes) {
  windows_.push_back({start, bytes});
  return *this;
}

WalkDomain& WalkDomain::newHeader(std::int64_t offset) {
  newHeader_ = offset;
  return *this;
}

WalkDomain& WalkDomain::objects(const PEObjectTableHandler& table) {
  objects_ = &table;
  return *this;
}

void WalkDomain::fail(StepFault f) {
  if (fault_ == StepFault::None) fault_ = f;
}

WalkDomain::Value WalkDomain::read(Value at, std::size_t width, bool isSigned) {
  for (const Window& w : windows_) {
    // A read must fit in one window; one that crosses its end is not joined from two.
    if (at < w.start || at - w.start + static_cast<std::int64_t>(width) >
                            static_cast<std::int64_t>(w.bytes.size())) {
      continue;
    }
    const std::size_t from = static_cast<std::size_t>(at - w.start);
    std::uint64_t value = 0;
    // Little-endian, from the top byte down: 34 12 gives 0x12, then 0x1234.
    for (std::size_t i = width; i > 0; --i) value = value << 8 | w.bytes[from + i - 1];
    if (isSigned && (value >> (width * 8 - 1)) != 0) {
      // A set top bit means negative: the byte FE gives 254 - 256 = -2.
      return static_cast<Value>(value) - (Value{1} << (width * 8));
    }
    return static_cast<Value>(value);
  }
  fail(StepFault::NoInstruction);
  return 0;
}

void WalkDomain::Expect(Value v, const std::vector<std::int64_t>& allowed, StepFault f) {
  if (std::find(allowed.begin(), allowed.end(), v) == allowed.end()) fail(f);
}

void WalkDomain::ExpectOneTo(Value v, Value hi, StepFault below, StepFault above) {
  // When hi is below 1 both checks can fail; `below` then wins, as the first fault is kept.
  if (v < 1) fail(below);
  if (v > hi) fail(above);
}

void WalkDomain::ExpectNonZero(Value v, StepFault f) {
  if (v == 0) fail(f);
}

WalkDomain::Value WalkDomain::ByOpcode(Value at, const std::vector<std::uint8_t>& first,
                                       const std::function<Value()>& firstMove,
                                       const std::vector<std::uint8_t>& second,
                                       const std::function<Value()>& secondMove) {
  // A failed read gives 0, which may still select a move, but its fault is already recorded.
  const Value opcode = U8(at);
  if (std::find(first.begin(), first.end(), opcode) != first.end()) return firstMove();
  if (std::find(second.begin(), second.end(), opcode) != second.end()) return secondMove();
  fail(StepFault::NoInstruction);
  return 0;
}

WalkDomain::Value WalkDomain::MapRva(Value rva) {
  return objects_ == nullptr ? Wrap32(rva) : ObjectTableStep(*this, rva);
}

WalkDomain::Value WalkDomain::Wrap32(Value v) { return corvelan::Wrap32(v); }

ObjectPick<WalkDomain::Value> WalkDomain::LastObjectAtOrBelow(Value v) const {
  const PEObjectEntry* object =
      objects_ == nullptr ? nullptr : objects_->findObject(static_cast<std::int32_t>(v));
  // The leading 0 tells "no object" from a hit, which begins with 1.
  if (object == nullptr) return {0, 0, 0};
  return {1, object->VirtualAddress, object->PointerToRawData};
}

}  // namespace corvelan
