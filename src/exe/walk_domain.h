// The start steps evaluated on numbers: the bytes a step reads come from
// windows of the file the caller has read (an instruction, a header, a
// table), and a read outside them or a failed expectation is the step's
// fault.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "exe/entry_steps.h"
#include "exe/image_layout.h"
#include "exe/pe_object_table.h"

namespace corvelan {

class WalkDomain {
 public:
  using Value = std::int64_t;

  // The bytes the file holds from `start` on; windows read first win.
  WalkDomain& window(std::int64_t start, std::span<const std::uint8_t> bytes);
  WalkDomain& newHeader(std::int64_t offset);
  WalkDomain& objects(const PEObjectTableHandler& table);

  // The first fault met; a read the windows do not hold is NoInstruction.
  StepFault fault() const { return fault_; }

  Value U8(Value at) { return read(at, 1, false); }
  Value U16(Value at) { return read(at, 2, false); }
  Value U32(Value at) { return read(at, 4, false); }
  Value I8(Value at) { return read(at, 1, true); }
  Value I16(Value at) { return read(at, 2, true); }
  Value I32(Value at) { return read(at, 4, true); }
  Value NewHeader() const { return newHeader_; }

  void Expect(Value v, const std::vector<std::int64_t>& allowed, StepFault f);
  void ExpectSignature(Value v, std::int64_t signature, StepFault f) { Expect(v, {signature}, f); }
  void ExpectOneTo(Value v, Value hi, StepFault below, StepFault above);
  void ExpectNonZero(Value v, StepFault f);
  Value ByOpcode(Value at, const std::vector<std::uint8_t>& first,
                 const std::function<Value()>& firstMove, const std::vector<std::uint8_t>& second,
                 const std::function<Value()>& secondMove);
  // The sign of a & b, which is set only when both signs are.
  static Value BothNegative(Value a, Value b) { return (a & b) >> 63; }
  // RVA sums wrap at 32 bits before the object table maps them.
  Value MapRva(Value rva);
  static Value Signed32(Value v) { return Wrap32(v); }
  static Value Wrap32(Value v);
  // From the objects given; the table itself is not read.
  ObjectPick<Value> LastObjectAtOrBelow(Value v) const;
  Value EntryRva() { return I32(newHeader_ + pe::EntryRvaField); }
  static Value Bind(Value v, const char* = nullptr) { return v; }
  static void Note(const char*) {}

 private:
  struct Window {
    std::int64_t start;
    std::span<const std::uint8_t> bytes;
  };
  Value read(Value at, std::size_t width, bool isSigned);
  void fail(StepFault f);

  std::vector<Window> windows_;
  std::int64_t newHeader_ = 0;
  const PEObjectTableHandler* objects_ = nullptr;
  StepFault fault_ = StepFault::None;
};

}  // namespace corvelan
