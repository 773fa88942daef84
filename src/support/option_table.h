// The vocabulary of the program: the seven macro commands and the 22 options.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvelan {

enum OptionId : std::uint8_t {
  OptMacroC = 0,
  OptMacroF,
  OptMacroJ,
  OptMacroK,
  OptMacroM,
  OptMacroR,
  OptMacroSeparator,
  OptSETIP = 7,
  OptADDIP,
  OptBIN,
  OptEND,
  OptHELP,
  OptMAGIC,
  OptNOCFG,
  OptNODIS,
  OptNOHEAD,
  OptNOPAS,
  OptNOCON,
  OptNONE,
  OptOVER,
  OptNAME,
  OptPASLEN,
  OptSTOPB,
  OptSTOPE,
  OptSTOPM,
  OptGOTO,
  OptDIFF,
  OptEXT,
  OptMACRO = 28,
};

inline constexpr int OptionCount = 29;
inline constexpr int FirstOption = OptSETIP;
inline constexpr int LastOption = OptMACRO;

struct OptionEntry {
  std::uint8_t Id;
  std::string_view DisplayName;
  std::string_view Keyword;
  bool AllowedInConfig;
  std::string_view Description;
};

extern const std::array<OptionEntry, OptionCount> OptionTable;

inline std::string_view KeywordOf(int id) {
  return OptionTable[static_cast<std::size_t>(id)].Keyword;
}

// How every refusal of an option's value begins.
inline std::string InvalidValueText(int id) {
  return "Invalid value for option " + std::string(KeywordOf(id));
}

}  // namespace corvelan
