#include "rules/yara_expression.h"

#include <cstdio>
#include <string_view>
#include <utility>

namespace corvelan {

namespace {
// Written in hexadecimal from here on: masks, moduli, signatures.
constexpr std::int64_t HexFrom = 0x100;
// In a file position, from here on: header fields.
constexpr std::int64_t AddressHexFrom = 8;

std::string Number(std::int64_t value, bool address) {
  const std::int64_t magnitude = value < 0 ? -value : value;
  const bool hex = magnitude >= (address ? AddressHexFrom : HexFrom);
  const std::string digits = hex ? YaraHex(magnitude) : std::to_string(magnitude);
  return value < 0 ? "-" + digits : digits;
}
}  // namespace

std::string YaraHex(std::int64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%02llX", static_cast<unsigned long long>(value));
  return text;
}

YaraExpr YaraExpr::Name(std::string text) { return {std::move(text), Atom}; }

std::string YaraExpr::render(bool address) const {
  if (base_.empty()) return hex_ ? YaraHex(offset_) : Number(offset_, address);
  if (offset_ == 0) return base_;
  const std::int64_t magnitude = offset_ < 0 ? -offset_ : offset_;
  const std::string base = level_ < Additive ? "(" + base_ + ")" : base_;
  // Header fields are added; what an address takes off is a size.
  return base + (offset_ < 0 ? " - " : " + ") + Number(magnitude, address && offset_ > 0);
}

YaraExpr YaraExpr::Hex(std::int64_t constant) {
  YaraExpr hex(constant);
  hex.hex_ = true;
  return hex;
}

std::string YaraExpr::text() const { return render(false); }
std::string YaraExpr::address() const { return render(true); }

std::string YaraExpr::operand(int level, bool address) const {
  const int own = base_.empty() || offset_ == 0 ? (base_.empty() ? Atom : level_) : Additive;
  // A negative constant in front of an operator reads as one number only
  // where nothing binds it tighter than a sum.
  const bool negative = base_.empty() && offset_ < 0;
  const std::string whole = render(address);
  return own >= level && !(negative && level > Additive) ? whole : "(" + whole + ")";
}

YaraExpr YaraExpr::Binary(const YaraExpr& a, const char* op, int level, const YaraExpr& b) {
  // Left-associative: the right operand needs a tighter binding, but for a
  // sum, which is associative.
  const bool associative = std::string_view(op) == "+";
  return {a.operand(level) + " " + op + " " + b.operand(associative ? level : level + 1), level};
}

YaraExpr operator+(const YaraExpr& a, const YaraExpr& b) {
  if (b.base_.empty()) {
    YaraExpr sum = a;
    sum.offset_ += b.offset_;
    sum.hex_ = false;
    return sum;
  }
  if (a.base_.empty()) return b + a;
  YaraExpr sum = YaraExpr::Binary(YaraExpr(a.base_, a.level_), "+", YaraExpr::Additive,
                                  YaraExpr(b.base_, b.level_));
  sum.offset_ = a.offset_ + b.offset_;
  return sum;
}

YaraExpr operator-(const YaraExpr& a, const YaraExpr& b) {
  if (b.base_.empty()) return a + YaraExpr(-b.offset_);
  // A constant in front takes the constants of both: 1 - x, not 0 - x + 1.
  if (a.base_.empty()) {
    return YaraExpr::Binary(YaraExpr(a.offset_ - b.offset_), "-", YaraExpr::Additive,
                            YaraExpr(b.base_, b.level_));
  }
  YaraExpr difference = YaraExpr::Binary(YaraExpr(a.base_, a.level_), "-", YaraExpr::Additive,
                                         YaraExpr(b.base_, b.level_));
  difference.offset_ = a.offset_ - b.offset_;
  return difference;
}

YaraExpr operator*(const YaraExpr& a, const YaraExpr& b) {
  if (a.constant() && b.constant()) return a.offset_ * b.offset_;
  return YaraExpr::Binary(a, "*", YaraExpr::Multiplicative, b);
}

YaraExpr operator/(const YaraExpr& a, const YaraExpr& b) {
  return YaraExpr::Binary(a, "\\", YaraExpr::Multiplicative, b);
}

YaraExpr operator%(const YaraExpr& a, const YaraExpr& b) {
  return YaraExpr::Binary(a, "%", YaraExpr::Multiplicative, b);
}

YaraExpr operator<<(const YaraExpr& a, const YaraExpr& b) {
  return YaraExpr::Binary(a, "<<", YaraExpr::Shift, b);
}

YaraExpr operator>>(const YaraExpr& a, const YaraExpr& b) {
  return YaraExpr::Binary(a, ">>", YaraExpr::Shift, b);
}

YaraExpr operator&(const YaraExpr& a, const YaraExpr& b) {
  return YaraExpr::Binary(a, "&", YaraExpr::BitAnd, b);
}

YaraExpr operator^(const YaraExpr& a, const YaraExpr& b) {
  return YaraExpr::Binary(a, "^", YaraExpr::BitXor, b);
}

}  // namespace corvelan
