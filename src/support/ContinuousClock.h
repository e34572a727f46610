#pragma once
// A monotonic clock that keeps counting while the machine is suspended
// (CLOCK_BOOTTIME): sleeps, deadlines and durations of long work use it.

#include <chrono>
#include <ctime>

namespace tolvane::support {

struct ContinuousClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<ContinuousClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept {
        timespec ts{};
        ::clock_gettime(CLOCK_BOOTTIME, &ts);
        return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
    }
};

}  // namespace tolvane::support
