// Text for an HTML page: escaped for its body and its attribute values, and
// the Content-Security-Policy source that lets exactly one inline block run.
#pragma once

#include <string>
#include <string_view>

namespace corvelan {

// `text` (UTF-8) as HTML character data and as a double- or single-quoted
// attribute value: markup characters become references, and control
// characters, which a page cannot hold, become their visible pictures
// (U+2400..U+241F, U+2421).
std::string HtmlEscaped(std::string_view text);

// The CSP hash source of an inline <script> or <style> body:
// 'sha256-BASE64'. Empty in a build without SHA-256.
std::string CspHashSource(std::string_view body);

}  // namespace corvelan
