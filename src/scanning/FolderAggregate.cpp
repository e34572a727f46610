/*
 * Computes a mean star count from a histogram, weighting each star value by its number of files.
 */
#include "scanning/FolderAggregate.h"

#include <cmath>

namespace tolvane::scanning {

std::optional<std::int64_t> FolderAggregate::averageStars() const {
    std::int64_t count = 0;
    std::int64_t sum = 0;
    for (const auto& [stars, n] : starsHistogram) {
        count += n;
        sum += stars * n;
    }
    if (count < 1) {
        return std::nullopt;
    }
    // Two files with 3 stars and two with 4 give 14 / 4 = 3.5, which becomes 4.
    return static_cast<std::int64_t>(std::round(static_cast<double>(sum) / static_cast<double>(count)));
}

}  // namespace tolvane::scanning
