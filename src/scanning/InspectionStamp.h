#pragma once
// The order in which inspections began. A worker takes a stamp right
// before it inspects a file and hands it over with the result; the status
// cache keeps, per row, the result of the latest-begun inspection, so a
// result that was held back in a worker's batch can never overwrite one
// taken after it (for example the re-inspection at the end of a compress
// run).

#include <cstdint>

namespace tolvane::scanning {

using InspectionStamp = std::uint64_t;

// A process-wide number larger than every one handed out before. Any
// thread; lock-free.
[[nodiscard]] InspectionStamp nextInspectionStamp();

}  // namespace tolvane::scanning
