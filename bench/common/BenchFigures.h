#pragma once
// Small helpers every bench prints its figures with.

#include <stdlib.h>

#include <algorithm>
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

}  // namespace tolvane::bench
