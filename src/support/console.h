// Console reporting: bullet lines, verbose lines, and the two ways a routine
// ends the run with a message (FatalError, CheckIo).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvelan {

struct Run;

inline constexpr std::string_view Bullet = " \xFE ";
inline constexpr std::string_view LineEnd = "\r\n";

// 76 box-drawing characters (CP437 196).
const std::string& RuleLine();

void DosWrite(Run& run, std::string_view text);
void WriteBullet(Run& run, std::string_view text);
void WriteNewLine(Run& run);
void VerboseWrite(Run& run, std::string_view text);
void VerboseBullet(Run& run, std::string_view text);
void VerboseNewLine(Run& run);
void VerboseDetail(Run& run, std::string_view text);

[[noreturn]] void FatalError(Run& run, std::string_view message);
void CheckIo(Run& run, int code, std::string_view fileName);
void IoErrorText(Run& run, int code);
// The text of an I/O code as IoErrorText writes it, without "IO error: ".
std::string IoErrorMessage(int code);

std::string SegOfsText(std::uint16_t segment, std::uint16_t offset);
std::string DoesNotHaveText(std::string_view name);

}  // namespace corvelan
