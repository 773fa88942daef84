// The x86 opcodes the jump methods follow and the scanner rules check for.
#pragma once

#include <cstdint>

namespace corvelan {

inline constexpr std::uint8_t OpJumpIfZero = 0x74;
inline constexpr std::uint8_t OpLoadAxImmediate = 0xB8;  // mov ax..di, imm16: B8h..BFh
inline constexpr std::uint8_t OpLoadDiImmediate = 0xBF;
inline constexpr std::uint8_t OpFarCall = 0x9A;
inline constexpr std::uint8_t OpJumpIfCxZero = 0xE3;
inline constexpr std::uint8_t OpNearCall = 0xE8;
inline constexpr std::uint8_t OpNearJump = 0xE9;
inline constexpr std::uint8_t OpShortJump = 0xEB;
inline constexpr std::uint8_t OpGroupFF = 0xFF;
inline constexpr std::uint8_t ModRmFarJumpDirect = 0x2E;  // FF /5 with [disp16]: jmp far [disp16]

}  // namespace corvelan
