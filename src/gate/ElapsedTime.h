#pragma once
// Durations as the self-check reports them: seconds and milliseconds with
// abbreviated units, zero units left out, no fraction ("12秒 345ミリ秒").

#include <chrono>
#include <string>

namespace tolvane::gate {

[[nodiscard]] std::string formatElapsed(std::chrono::nanoseconds elapsed);

}  // namespace tolvane::gate
