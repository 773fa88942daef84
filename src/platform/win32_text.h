// The Windows API speaks UTF-16; paths and texts inside the program are byte
// strings, UTF-8 where they come from the system.
#pragma once

#include <string>
#include <string_view>

namespace corvelan {

std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);

}  // namespace corvelan
