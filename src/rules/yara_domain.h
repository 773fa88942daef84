// The start steps evaluated as a YARA condition: each read is an integer
// function of the scanned file, each expectation a guard line, and each
// place a name bound with "for any x in (expr)" while YARA's loop nesting
// allows (written out where it is used after that).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "exe/entry_steps.h"
#include "rules/yara_expression.h"

namespace corvelan {

extern const char* const YaraDosSignatureTest;

class YaraDomain {
 public:
  using Value = YaraExpr;

  // `objectTable`: RVAs are mapped through a PE object table, either by the
  // pe module or, with `lookups` of them to come, from the header words.
  YaraDomain(bool objectTable, bool module, int lookups);

  Value U8(const Value& at) { return read("uint8", at); }
  Value U16(const Value& at) { return read("uint16", at); }
  Value U32(const Value& at) { return read("uint32", at); }
  Value I8(const Value& at) { return read("int8", at); }
  Value I16(const Value& at) { return read("int16", at); }
  Value I32(const Value& at) { return read("int32", at); }
  Value NewHeader() { return U32(Value(0x3C)); }

  void Expect(const Value& v, const std::vector<std::int64_t>& allowed, StepFault);
  // Taken together with the DOS signature when that is still to be checked.
  void ExpectSignature(const Value& v, std::int64_t signature, StepFault);
  // These two are factors of one product, which is 0 or undefined (a
  // division by 0) when any fails: hi \ v is 0 above hi and undefined at 0.
  void ExpectOneTo(const Value& v, const Value& hi, StepFault, StepFault);
  void ExpectNonZero(const Value& v, StepFault);
  // For a family that shows both classes, each move counts only for its
  // opcodes: the guard leaves one class or the other.
  Value ByOpcode(const Value& at, const std::vector<std::uint8_t>& first,
                 const std::function<Value()>& firstMove, const std::vector<std::uint8_t>& second,
                 const std::function<Value()>& secondMove);
  Value BothNegative(const Value& a, const Value& b);
  Value MapRva(const Value& rva);
  Value Signed32(const Value& v);
  // A mapped offset to its unsigned value: one past 2 GiB is beyond every
  // file, as it is for the program.
  static Value Wrap32(const Value& v);
  ObjectPick<Value> LastObjectAtOrBelow(const Value& v);
  Value EntryRva();
  Value Bind(const Value& v, const char* name = nullptr);
  void Note(const std::string& text) { line("// " + text); }

  // "MZ" or "ZM" at the start, checked before the next line or with the
  // next signature.
  void ExpectDosSignature() { dosSignature_ = true; }
  // The writer's own lines: a test that must hold, and the last line,
  // `string` at `position`, behind which every binding is closed.
  void guard(const std::string& test) { line(test + " and"); }
  std::string finish(const std::string& string, const Value& position);
  std::string finish(const std::string& last);

 private:
  Value read(const char* function, const Value& at) {
    return Value::Name(std::string(function) + "(" + at.address() + ")");
  }
  void line(const std::string& text);
  void write(const std::string& text);
  void open(const std::string& name, const std::string& values);
  // A binding is opened when a line follows it; the last place, used only
  // in the last line, is written out there instead.
  void flush();
  // Loops the lookups still to come keep free: one each, and one more for
  // the inner loop of the last.
  int reserved() const { return lookups_ > 0 ? lookups_ + 1 : 0; }

  const bool objectTable_;
  const bool module_;
  int lookups_;
  std::string text_;
  int depth_ = 0;
  int names_ = 0;
  std::string pendingName_;
  Value pending_;
  bool dosSignature_ = false;
  // The product of the factors still to be written.
  std::optional<Value> factors_;
};

}  // namespace corvelan
