// The page's one style sheet and one script, inline: the page needs nothing
// from anywhere else, and its Content-Security-Policy lets these two run by
// their hashes and nothing more.
#pragma once

#include <string_view>

namespace corvelan {

// A hash covers every byte, including the line break right after the opening parenthesis, so the
// page has to emit this text unchanged. A closing parenthesis followed directly by a double quote
// would end the literal early. In the aligned table 3n+2 selects columns 2, 5, 8 and so on, which
// are dimmed like the first; the rule for tbody.after is more specific and greys all its cells.
// The classes d, r and l colour both i elements and svg shapes in matching hues, so change them in
// pairs.
inline constexpr std::string_view PageStyle = R"(
body{font:14px/1.4 system-ui,sans-serif;margin:1.5em;color:#1d1d1f;background:#fff}
h1{font-size:1.5em;margin:0 0 .2em}h2{font-size:1.2em;margin:1.6em 0 .5em;border-bottom:1px solid #ccc}
table{border-collapse:collapse;margin:.3em 0}th,td{padding:2px 8px;text-align:left;vertical-align:top}
thead th{background:#eef0f3;border-bottom:1px solid #bbb}tbody tr:nth-child(even){background:#fafafa}
code,pre,.mono,.aligned td{font-family:ui-monospace,"DejaVu Sans Mono",monospace;font-size:13px}
.meta{color:#555}.error{color:#a00;font-weight:bold}.ok{color:#176c2c}.bad{color:#a00}
.num{text-align:right}.hash{font-size:11px;word-break:break-all}td.mono,td.nowrap{white-space:nowrap}
.scroll{overflow-x:auto}.aligned{border:1px solid #ccc}.aligned td{white-space:pre;border-left:1px solid #e3e3e3}
.aligned tr.differs{background:#fff1dc}.aligned tr.differs td:first-child{border-left:4px solid #e07b00}
.aligned td:first-child,.aligned td:nth-child(3n+2){color:#666}.aligned tbody.after td{color:#999}
i{font-style:normal}i.d{background:#ffc37a}i.r{background:#9fd3f0}i.l{background:#c9e6a3}
.key i{display:inline-block;padding:0 6px;margin-right:4px}
svg .f{fill:#8a8f98}svg .d{fill:#ff9f2e}svg .r{fill:#4aa8dc}svg .l{fill:#7fbf3f}
svg text{font:12px system-ui,sans-serif;fill:#1d1d1f}
.rule{margin:.6em 0}.rule pre{background:#f6f7f9;border:1px solid #ddd;padding:.6em;overflow:auto;max-height:24em}
button.copy{margin-left:.6em}ol.trace{margin:.2em 0;padding-left:1.4em;font-size:12px}tr.chosen{font-weight:bold;background:#e4f5e4}
)";

// The two error listeners are registered first, so that failures in the later setup are noted in
// data-errors; the root element takes the note while there is no body yet. data-ready is set last
// and stays absent if the setup throws. A copy button names its source element by id in data-copy,
// and the text is selected instead when the clipboard is missing or rejects the write. The
// checkbox acts only on a change, so the markup decides what is hidden at first. In a raw literal
// '\n' reaches the script as an escape.
inline constexpr std::string_view PageScript = R"(
(function () {
  var note = function (what) {
    var body = document.body || document.documentElement;
    body.setAttribute('data-errors', (body.getAttribute('data-errors') || '') + what + '\n');
  };
  window.addEventListener('error', function (e) { note('error: ' + e.message); });
  document.addEventListener('securitypolicyviolation', function (e) {
    note('blocked by the page policy: ' + e.violatedDirective);
  });
  document.addEventListener('DOMContentLoaded', function () {
    document.querySelectorAll('button.copy').forEach(function (button) {
      button.addEventListener('click', function () {
        var text = document.getElementById(button.getAttribute('data-copy')).textContent;
        var done = function () {
          button.textContent = 'Copied';
          setTimeout(function () { button.textContent = 'Copy'; }, 1500);
        };
        // Where the clipboard is refused the rule is selected for the user to copy.
        var select = function () {
          var range = document.createRange();
          range.selectNodeContents(document.getElementById(button.getAttribute('data-copy')));
          window.getSelection().removeAllRanges();
          window.getSelection().addRange(range);
        };
        if (navigator.clipboard) {
          navigator.clipboard.writeText(text).then(done, select);
        } else {
          select();
        }
      });
    });
    var toggle = document.getElementById('show-after');
    if (toggle) {
      toggle.addEventListener('change', function () {
        document.querySelectorAll('tbody.after').forEach(function (part) {
          part.hidden = !toggle.checked;
        });
      });
    }
    document.body.setAttribute('data-ready', '1');
  });
})();
)";

}  // namespace corvelan
