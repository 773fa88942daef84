// One-byte x86 opcode texts for the instruction column of the listing.
#pragma once

#include <cstdint>
#include <string_view>

namespace corvelan {

// What stands between the character column and the instruction text.
inline constexpr std::string_view InstructionColumn = "   \xB3 ";

// The text of a byte value taken as an opcode, the marker "@" shown as " ..".
std::string_view OpcodeText(std::uint8_t byte);

}  // namespace corvelan
