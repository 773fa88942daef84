// An integer expression of a YARA condition, built with C++ operators and
// written with no more parentheses than YARA's precedence needs. A constant
// added on is kept apart, so that "p1 + 1 + 2" is written "p1 + 3".
#pragma once

#include <cstdint>
#include <string>

namespace corvelan {

class YaraExpr {
 public:
  // YARA's binding strength, as C's: a higher level binds tighter.
  enum Level : std::uint8_t { BitXor = 1, BitAnd, Shift, Additive, Multiplicative, Atom };

  YaraExpr(std::int64_t constant = 0) : offset_(constant) {}  // NOLINT: constants mix freely
  // A constant written in hexadecimal, as an opcode.
  static YaraExpr Hex(std::int64_t constant);
  // A name or a call: binds tightest.
  static YaraExpr Name(std::string text);
  // `text` (a call's argument or a whole expression), as a file position:
  // offsets of header fields are written in hexadecimal.
  std::string text() const;
  std::string address() const;
  bool constant() const { return base_.empty(); }
  // Whether this is `name` plus a constant, which goes to `offset`.
  bool isName(const std::string& name, std::int64_t& offset) const {
    offset = offset_;
    return base_ == name && level_ == Atom;
  }
  // Whether this and `other` differ by a constant only, which goes to
  // `difference` (this less other).
  bool differsByConstant(const YaraExpr& other, std::int64_t& difference) const {
    difference = offset_ - other.offset_;
    return !base_.empty() && base_ == other.base_ && level_ == other.level_;
  }
  // A name or a call with nothing added.
  bool atom() const { return !base_.empty() && level_ == Atom && offset_ == 0; }

  friend YaraExpr operator+(const YaraExpr& a, const YaraExpr& b);
  friend YaraExpr operator-(const YaraExpr& a, const YaraExpr& b);
  friend YaraExpr operator*(const YaraExpr& a, const YaraExpr& b);
  friend YaraExpr operator/(const YaraExpr& a, const YaraExpr& b);
  friend YaraExpr operator%(const YaraExpr& a, const YaraExpr& b);
  friend YaraExpr operator<<(const YaraExpr& a, const YaraExpr& b);
  friend YaraExpr operator>>(const YaraExpr& a, const YaraExpr& b);
  friend YaraExpr operator&(const YaraExpr& a, const YaraExpr& b);
  friend YaraExpr operator^(const YaraExpr& a, const YaraExpr& b);

 private:
  YaraExpr(std::string base, int level) : base_(std::move(base)), level_(level) {}
  std::string render(bool address) const;
  // The whole, parenthesised unless it binds at least as tightly as `level`.
  std::string operand(int level, bool address = false) const;
  static YaraExpr Binary(const YaraExpr& a, const char* op, int level, const YaraExpr& b);

  std::string base_;  // empty for a constant
  int level_ = Atom;
  std::int64_t offset_ = 0;
  bool hex_ = false;
};

// Hexadecimal as YARA reads it: 0x1F, 0x08 with at least two digits.
std::string YaraHex(std::int64_t value);

}  // namespace corvelan
