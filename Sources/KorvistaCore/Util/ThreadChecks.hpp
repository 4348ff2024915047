#pragma once

#include <cassert>

// At the entry of code confined to one queue: stops a debug or sanitizer build that calls it from anywhere
// else. Release builds compile it away. `queue` is anything with isCurrent() (SerialQueue, TaskQueue).
#define KORVISTA_ASSERT_ON(queue) assert((queue).isCurrent())
