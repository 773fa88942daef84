// The six jump-following methods of the macro letters j k r m c f. Each reads
// the instruction at the position and returns the file position of its target.
#pragma once

#include <cstdint>

#include "exe/file_table.h"
#include "support/console.h"

namespace corvelan {

std::int32_t FollowJump(ConsoleState& con, FileState& files, int slot, std::int32_t position);
std::int32_t FollowJump32(ConsoleState& con, FileState& files, int slot, std::int32_t position);
std::int32_t FollowRvaJump(ConsoleState& con, FileState& files, int slot, std::int32_t position);
std::int32_t FollowMovJump(ConsoleState& con, FileState& files, int slot, std::int32_t position);
std::int32_t FollowLongCall(ConsoleState& con, FileState& files, int slot, std::int32_t position);
std::int32_t FollowFarJump(ConsoleState& con, FileState& files, int slot, std::int32_t position);

}  // namespace corvelan
