#include "app/ContinuousSleep.h"

#include "support/UniqueFd.h"

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <thread>
#include <unistd.h>

namespace tolvane::app {

using support::ContinuousClock;
using support::UniqueFd;

bool sleepUntil(ContinuousClock::time_point deadline, std::stop_token stop) {
    if (stop.stop_requested()) {
        return false;
    }
    // A timerfd on CLOCK_BOOTTIME with an absolute expiry measures exactly
    // the clock we compare against; an eventfd wakes the poll on a stop.
    UniqueFd timer(::timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC));
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
    if (!timer || !wake) {
        // Without descriptors, fall back to short steps on the same clock.
        while (ContinuousClock::now() < deadline) {
            if (stop.stop_requested()) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return !stop.stop_requested();
    }
    const auto since = deadline.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    itimerspec expiry{};
    expiry.it_value.tv_sec = seconds.count();
    expiry.it_value.tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
    if (expiry.it_value.tv_sec <= 0 && expiry.it_value.tv_nsec <= 0) {
        return true;
    }
    ::timerfd_settime(timer.get(), TFD_TIMER_ABSTIME, &expiry, nullptr);

    const int wakeFd = wake.get();
    const std::stop_callback onStop(stop, [wakeFd] {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wakeFd, &one, sizeof one);
    });
    pollfd fds[2] = {{timer.get(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    for (;;) {
        if (stop.stop_requested()) {
            return false;
        }
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (fds[1].revents != 0 || stop.stop_requested()) {
            return false;
        }
        // The timer expired, or poll failed: an interrupted sleep counts as
        // ended and the caller's loop decides.
        return true;
    }
}

}  // namespace tolvane::app
