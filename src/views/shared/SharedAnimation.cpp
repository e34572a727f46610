/*
 * Hands out one animation setting, built on the first call and shared by reference.
 */
#include "views/shared/SharedAnimation.h"

namespace tolvane::views {

const SharedAnimation& sharedEaseInOutAnimation() {
    static const SharedAnimation animation{QEasingCurve(QEasingCurve::InOutQuad), 200};
    return animation;
}

}  // namespace tolvane::views
