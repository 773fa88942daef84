/*
 * Prepares text for the HTML page. HtmlEscaped walks its input once and replaces markup and
 * control characters, while CspHashSource turns the SHA-256 of an inline block into the base64
 * form a Content-Security-Policy expects. Both are free of shared state.
 */
#include "report/html_text.h"

#include <cstdint>

#include "digest/sha256.h"

namespace corvelan {

namespace {
constexpr char32_t ControlPictures = 0x2400;
constexpr char32_t DeletePicture = 0x2421;

// ESC (1Bh) maps to U+241B and is written as E2 90 9B.
void AppendUtf8(std::string& out, char32_t code) {
  // Every picture lies in U+0800..U+FFFF: three bytes.
  out += static_cast<char>(0xE0 | (code >> 12));
  out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (code & 0x3F));
}

// Expects a hexadecimal digit; anything outside 0-9 and a-f is taken for A-F.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

std::string Base64(const std::string& bytes) {
  static constexpr char Digits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // The cast to an unsigned byte keeps a char above 7Fh from spreading its sign over the group.
    std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[i + 2]);
    out += Digits[(group >> 18) & 63];
    out += Digits[(group >> 12) & 63];
    // Missing bytes become "=": the single byte 4Dh gives "TQ==". A digest of 32 bytes ends in one
    // "=".
    out += i + 1 < bytes.size() ? Digits[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? Digits[group & 63] : '=';
  }
  return out;
}
}  // namespace

std::string HtmlEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '\n':
      case '\t':
        out += c;
        break;
      default:
        // The test uses the unsigned byte; as a signed char, the bytes of a UTF-8 sequence would
        // be negative and count as controls.
        if (byte < 0x20) {
          AppendUtf8(out, ControlPictures + byte);
        } else if (byte == 0x7F) {
          AppendUtf8(out, DeletePicture);
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string CspHashSource(std::string_view body) {
  const std::string hex =
      Sha256Hex(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
  if (hex.empty()) return {};
  std::string digest;
  // The policy wants the base64 of the raw digest, so the hex digits are first turned back into
  // bytes, two at a time.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    digest += static_cast<char>(HexValue(hex[i]) * 16 + HexValue(hex[i + 1]));
  }
  return "'sha256-" + Base64(digest) + "'";
}

}  // namespace corvelan
