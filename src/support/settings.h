// The run's settings slice: which options are in force and the values taken
// from them. Written while the command line and the configuration file are
// read, only read afterwards (the disk-space test may still turn /NOPAS on).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "support/option_table.h"

namespace corvelan {

struct Settings {
  std::array<bool, OptionCount> OptionFlags{};

  std::int32_t IpValue = 0;
  std::uint8_t MagicByte = 0;
  std::int32_t EndValue = 0;
  std::int32_t GotoValue = 0;
  std::int32_t StopBValue = 0;
  std::int32_t StopEValue = 0;
  std::int32_t StopMValue = 0;
  std::int32_t PasLength = 80;
  std::string PasFileName = "_outexe.inc";
  std::string MacroText;

  bool Flag(int id) const { return OptionFlags[static_cast<std::size_t>(id)]; }
  void SetFlag(int id, bool value) { OptionFlags[static_cast<std::size_t>(id)] = value; }
};

}  // namespace corvelan
