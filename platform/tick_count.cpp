/*
 * Reads milliseconds from CLOCK_MONOTONIC unless a replacement function is stored in the one
 * atomic pointer that both functions share.
 */
#include "platform/tick_count.h"

#include <time.h>

#include <atomic>

namespace KBT {

namespace {
std::atomic<TickSource> g_tickSource{nullptr};

uint64_t MonotonicMilliseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}
}  // namespace

uint64_t GetTickCount64() {
  // Loaded once, so the null test and the call use the same pointer even if another thread swaps
  // it.
  TickSource source = g_tickSource.load(std::memory_order_acquire);
  return source ? source() : MonotonicMilliseconds();
}

void SetTickSourceForTesting(TickSource source) {
  g_tickSource.store(source, std::memory_order_release);
}

}  // namespace KBT
