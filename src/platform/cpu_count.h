// How many processors this process may run on: the scans start one worker
// each. Under `taskset` or a container's CPU set that is fewer than the
// machine has, and more workers than that only take turns.
#pragma once

namespace corvelan {

unsigned UsableProcessors();

}  // namespace corvelan
