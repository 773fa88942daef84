// The command line as logical parameters: words joined inside double quotes,
// sorted into switches ("/" or "-" first) and file masks; on hosts where "/"
// starts absolute paths, such paths are masks too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvelan {

class ParamList {
 public:
  // `words` are the raw words after the program name, as the host delivered them.
  // With `slashMayStartPath`, a word such as "/data/a.exe" is a mask (see IsHostPath).
  explicit ParamList(std::vector<std::string> words = {}, bool slashMayStartPath = false);

  int ParameterCount() const { return static_cast<int>(parameters_.size()); }
  // The n-th logical parameter (1-based), outer quotes removed; empty for 0.
  std::string Parameter(int n) const;

  int FindSwitch(std::string_view keyword) const;
  bool IsSwitchGiven(std::string_view keyword) const { return FindSwitch(keyword) != 0; }
  bool IsSwitchNegated(std::string_view keyword) const;
  std::int32_t SwitchNumber(std::string_view keyword) const;
  std::string SwitchText(std::string_view keyword) const;
  // Whether the switch's parameter is longer than the text limit, so that
  // its text was cut.
  bool IsSwitchCut(std::string_view keyword) const;

  int SwitchCount() const { return static_cast<int>(switches_.size()); }
  std::string SwitchAt(int i) const {
    return Parameter(switches_.at(static_cast<std::size_t>(i - 1)));
  }
  int MaskCount() const { return static_cast<int>(masks_.size()); }
  std::string MaskAt(int i) const { return Parameter(masks_.at(static_cast<std::size_t>(i - 1))); }
  std::vector<std::string> Masks() const;
  // The switches that are none of `keywords`, in command-line order; the "--"
  // that ends the switches is not among them.
  std::vector<std::string> SwitchesMatchingNone(
      const std::vector<std::string_view>& keywords) const;

 private:
  bool IsSwitch(int n, std::string_view keyword) const;

  std::vector<std::string> parameters_;  // joined, quotes still in place
  int searchLimit_ = 0;                  // switches are looked for before a "--"
  std::vector<int> switches_;
  std::vector<int> masks_;
};

}  // namespace corvelan
