#pragma once
// For tests that change a file whose change time is the witness of it.

#include <ctime>

namespace tolvane::testsupport {

// Returns once the clock that file systems take change times from is past
// `time`: a change made afterwards gets a later change time than `time`,
// however coarse that clock's ticks are.
inline void waitForClockPast(const timespec& time) {
    timespec now{};
    do {
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    } while (now.tv_sec < time.tv_sec || (now.tv_sec == time.tv_sec && now.tv_nsec <= time.tv_nsec));
}

}  // namespace tolvane::testsupport
