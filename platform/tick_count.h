// GetTickCount64: milliseconds of CLOCK_MONOTONIC, for pacing progress and
// count messages. Tests may replace the clock; the replacement is a plain
// function so that swapping it is one atomic store.
#pragma once

#include <cstdint>

namespace KBT {

using TickSource = uint64_t (*)();

uint64_t GetTickCount64();
// Replaces the clock (null restores CLOCK_MONOTONIC).
void SetTickSourceForTesting(TickSource source);

}  // namespace KBT
