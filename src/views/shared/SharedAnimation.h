#pragma once

#include <QEasingCurve>

namespace tolvane::views {

// The one ease-in-out animation every window uses for state changes that are
// not caused by typing: 0.2 s, created once.
struct SharedAnimation {
    QEasingCurve curve;
    int durationMs = 0;
};

[[nodiscard]] const SharedAnimation& sharedEaseInOutAnimation();

}  // namespace tolvane::views
