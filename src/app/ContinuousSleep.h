#pragma once
// Sleeping until an instant of the continuous clock (CLOCK_BOOTTIME), which
// keeps counting while the machine is suspended: a 24-hour pause ends 24
// hours of real time later, suspended hours included.

#include "support/ContinuousClock.h"

#include <stop_token>

namespace tolvane::app {

// Blocks until `deadline` or until `stop` is requested. Returns false when
// stopped early. A deadline in the past returns at once.
[[nodiscard]] bool sleepUntil(support::ContinuousClock::time_point deadline, std::stop_token stop);

}  // namespace tolvane::app
