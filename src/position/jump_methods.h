// The six jump-following methods of the macro letters j k r m c f. Each reads
// the instruction at the position and returns the file position of its target.
#pragma once

#include <cstdint>

namespace corvelan {

struct Run;

std::int32_t FollowJump(Run& run, int slot, std::int32_t position);
std::int32_t FollowJump32(Run& run, int slot, std::int32_t position);
std::int32_t FollowRvaJump(Run& run, int slot, std::int32_t position);
std::int32_t FollowMovJump(Run& run, int slot, std::int32_t position);
std::int32_t FollowLongCall(Run& run, int slot, std::int32_t position);
std::int32_t FollowFarJump(Run& run, int slot, std::int32_t position);

}  // namespace corvelan
