#pragma once
// Small helpers every bench prints its figures with.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace tolvane::bench {

// The middle value (the upper one of an even count); 0 for none.
inline double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The one-minute load average, printed beside every timing: other work on
// the machine changes every figure. -1 when it cannot be read.
inline double loadAverage() {
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

// What one durable write costs on the file system holding `folder` now, in
// microseconds (a byte written and fsync()ed, median of 21): printed beside
// the timings of work that flushes, since the device's flush time swings
// many times over with what else the host is writing. -1 when it cannot be
// measured.
inline double flushMicroseconds(const std::string& folder) {
    const std::string path = folder + "/.flush-probe";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    std::vector<double> times;
    for (int i = 0; i < 21; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (::pwrite(fd, "x", 1, 0) != 1 || ::fsync(fd) != 0)
            break;
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    ::close(fd);
    ::unlink(path.c_str());
    return times.size() == 21 ? median(times) : -1;
}

}  // namespace tolvane::bench
