/*
 * Hands out inspection stamps from one shared atomic counter, starting at 1.
 */
#include "scanning/InspectionStamp.h"

#include <atomic>

namespace tolvane::scanning {

InspectionStamp nextInspectionStamp() {
    static std::atomic<InspectionStamp> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace tolvane::scanning
