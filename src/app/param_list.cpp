#include "app/param_list.h"

#include <algorithm>

#include "support/text.h"

namespace corvelan {

namespace {
constexpr std::size_t KeywordLimit = 6;
constexpr std::string_view EndOfSwitches = "--";
constexpr std::string_view NameSwitch = "/NAME";

// "/data/a.exe" or "/bin/ls" typed in a POSIX shell is an absolute path, not a
// switch: a further "/" gives it away. /NAME takes a path as its value and
// stays a switch.
bool IsHostPath(const std::string& text) {
  return text.size() > 1 && text.front() == '/' && text.find('/', 1) != std::string::npos &&
         UpperCase(text.substr(0, NameSwitch.size())) != NameSwitch;
}
}  // namespace

ParamList::ParamList(std::vector<std::string> words, bool slashMayStartPath) {
  bool inQuotes = false;
  bool masksOnly = false;
  for (const std::string& word : words) {
    if (inQuotes) {
      parameters_.back() += ' ';
      parameters_.back() += word;
    } else {
      parameters_.push_back(word);
    }
    const bool startsParameter = !inQuotes;
    if (!word.empty() && word.front() == '"') inQuotes = true;
    if (word.size() > 1 && LastChar(word) == '"') inQuotes = false;

    if (!startsParameter) continue;
    const int number = ParameterCount();
    if (masksOnly) {
      masks_.push_back(number);
      continue;
    }
    searchLimit_ = number;
    // After a lone "--" every word is a mask, so that /tmp/a.exe can be named.
    if (word == EndOfSwitches) masksOnly = true;
  }
  for (int n = 1; n <= searchLimit_; ++n) {
    const std::string text = Parameter(n);
    const bool path = slashMayStartPath && IsHostPath(text);
    if (!text.empty() && (text.front() == '/' || text.front() == '-') && !path) {
      switches_.push_back(n);
    } else {
      masks_.push_back(n);
    }
  }
  // Masks behind "--" were collected first; keep command-line order.
  std::sort(masks_.begin(), masks_.end());
}

std::string ParamList::Parameter(int n) const {
  if (n < 1 || n > ParameterCount()) return {};
  std::string text = parameters_[static_cast<std::size_t>(n - 1)];
  if (!text.empty() && text.front() == '"') {
    text = text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string{};
  }
  if (text.size() > MaxTextLength) text.resize(MaxTextLength);
  return text;
}

bool ParamList::IsSwitch(int n, std::string_view keyword) const {
  if (keyword.empty()) return false;
  const std::string k = UpperCase(keyword.substr(0, KeywordLimit));
  const std::string p = UpperCase(Parameter(n));
  const auto a = p.find("-" + k);
  const auto b = p.find("/" + k);
  // Positions counted from 1, 0 when absent: the switch is this parameter
  // exactly when one form starts it and the other does not occur.
  const std::size_t posA = a == std::string::npos ? 0 : a + 1;
  const std::size_t posB = b == std::string::npos ? 0 : b + 1;
  return posA + posB == 1;
}

int ParamList::FindSwitch(std::string_view keyword) const {
  // Only a parameter that starts with "/" or "-" can match, so looking at the
  // switches alone finds the same one, and never a path such as /bin/ls.
  for (const int i : switches_) {
    if (IsSwitch(i, keyword)) return i;
  }
  return 0;
}

std::vector<std::string> ParamList::SwitchesMatchingNone(
    const std::vector<std::string_view>& keywords) const {
  std::vector<std::string> unknown;
  for (const int i : switches_) {
    if (parameters_[static_cast<std::size_t>(i - 1)] == EndOfSwitches) continue;
    const bool known = std::any_of(keywords.begin(), keywords.end(),
                                   [&](std::string_view k) { return IsSwitch(i, k); });
    if (!known) unknown.push_back(Parameter(i));
  }
  return unknown;
}

bool ParamList::IsSwitchNegated(std::string_view keyword) const {
  const int n = FindSwitch(keyword);
  return n != 0 && LastChar(Parameter(n)) == '-';
}

std::string ParamList::SwitchText(std::string_view keyword) const {
  const int n = FindSwitch(keyword);
  if (n == 0) return {};
  const std::string p = Parameter(n);
  const std::size_t from = std::min(keyword.substr(0, KeywordLimit).size() + 1, p.size());
  return p.substr(from);
}

bool ParamList::IsSwitchCut(std::string_view keyword) const {
  const int n = FindSwitch(keyword);
  if (n == 0) return false;
  std::string_view word = parameters_[static_cast<std::size_t>(n - 1)];
  if (!word.empty() && word.front() == '"')
    word = word.substr(1, word.size() >= 2 ? word.size() - 2 : 0);
  return word.size() > MaxTextLength;
}

std::int32_t ParamList::SwitchNumber(std::string_view keyword) const {
  return ParseSwitchNumber(SwitchText(keyword));
}

std::vector<std::string> ParamList::Masks() const {
  std::vector<std::string> masks;
  for (int i = 1; i <= MaskCount(); ++i) masks.push_back(MaskAt(i));
  return masks;
}

}  // namespace corvelan
