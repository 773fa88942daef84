/*
 * Gives formats without an engine their defaults, a null check with the error text left alone and
 * an empty line, and supplies the line search for holdsRule.
 */
#include "rules/rule_format.h"

#include <sstream>

namespace corvelan {

std::unique_ptr<RuleCheck> RuleFormat::load(const std::string&, RuleEngines&, std::string&) const {
  return nullptr;
}

std::string RuleFormat::matchedLine(std::size_t) const { return {}; }

bool AnyLine(const std::string& text, const std::function<bool(std::string_view)>& holds) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t first = line.find_first_not_of(" \t");
    // Dropping '\r' lets CRLF files match: " abc\r" is passed as "abc".
    const std::size_t last = line.find_last_not_of(" \t\r");
    if (first != std::string::npos && holds(std::string_view(line).substr(first, last + 1 - first)))
      return true;
  }
  return false;
}

}  // namespace corvelan
