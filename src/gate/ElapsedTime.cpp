/*
 * Cuts the duration to whole milliseconds and splits it by 1000: 2000 ms gives "2秒", 45 ms gives
 * "45ミリ秒", and less than one millisecond gives "0秒".
 */
#include "gate/ElapsedTime.h"

#include <fmt/format.h>

namespace tolvane::gate {

std::string formatElapsed(std::chrono::nanoseconds elapsed) {
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    const auto seconds = milliseconds / 1000;
    const auto rest = milliseconds % 1000;
    if (seconds != 0 && rest != 0) {
        return fmt::format("{}秒 {}ミリ秒", seconds, rest);
    }
    if (rest != 0) {
        return fmt::format("{}ミリ秒", rest);
    }
    return fmt::format("{}秒", seconds);
}

}  // namespace tolvane::gate
