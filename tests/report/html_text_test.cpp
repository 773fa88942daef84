// The page's text routines: what a file name or a file's bytes may hold can
// never become markup, and the policy's hash is the one browsers compute.
#include "report/html_text.h"

#include <gtest/gtest.h>

#include <string>

namespace corvelan {
namespace {

TEST(HtmlText, EscapesMarkupQuotesAndControlCharacters) {
  const struct {
    std::string Text, Escaped;
  } cases[] = {
      {"<img src=x onerror=alert(1)>.exe", "&lt;img src=x onerror=alert(1)&gt;.exe"},
      {"a&b", "a&amp;b"},
      {"say \"hi\" 'there'", "say &quot;hi&quot; &#39;there&#39;"},
      {"&lt;", "&amp;lt;"},  // a reference in a name stays text
      {"line\nnext\tcell", "line\nnext\tcell"},
      {std::string("nul\0end", 7),
       "nul\xE2\x90\x80"
       "end"},
      {"\x1B[31m", "\xE2\x90\x9B[31m"},
      {"del\x7F", "del\xE2\x90\xA1"},
      {"caf\xC3\xA9 \xEF\xBF\xBD", "caf\xC3\xA9 \xEF\xBF\xBD"},  // UTF-8 passes unchanged
  };
  for (const auto& c : cases) EXPECT_EQ(HtmlEscaped(c.Text), c.Escaped) << c.Text;
}

TEST(HtmlText, HashSourceIsTheBase64OfTheSha256) {
  // The digests of "" and "abc", as every CSP implementation computes them.
  EXPECT_EQ(CspHashSource(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(CspHashSource("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

}  // namespace
}  // namespace corvelan
