#pragma once
// Shows notifications through the freedesktop notification service
// (org.freedesktop.Notifications on the session bus).

#include "app/PendingNotificationCenter.h"

namespace tolvane::app {

class FreedesktopNotificationPresenter final : public NotificationPresenter {
public:
    // True when a notification server owns its name on the session bus, or
    // the bus can start one on demand (D-Bus activation).
    [[nodiscard]] bool isAvailable() override;
    [[nodiscard]] std::optional<QString> present(const NotificationContent& content) override;
};

}  // namespace tolvane::app
