#pragma once
// A notification service that records what it is asked and answers what the
// test says.

#include "app/NotificationScheduler.h"

#include <optional>
#include <vector>

namespace tolvane::views::testing {

class FakeNotificationCenter final : public app::UserNotificationCenter {
public:
    app::AuthorizationStatus status = app::AuthorizationStatus::notDetermined;
    // What the user answers when asked; the status follows the answer.
    bool grants = true;
    int authorizationRequests = 0;
    std::vector<app::NotificationRequest> pending;

    void removePendingRequests(const QString& identifier) override {
        std::erase_if(pending, [&](const app::NotificationRequest& r) { return r.identifier == identifier; });
    }
    app::AuthorizationStatus authorizationStatus() override { return status; }
    AuthorizationAnswer requestAuthorization() override {
        ++authorizationRequests;
        status = grants ? app::AuthorizationStatus::authorized : app::AuthorizationStatus::denied;
        return {grants, std::nullopt};
    }
    std::optional<QString> add(const app::NotificationRequest& request) override {
        removePendingRequests(request.identifier);
        pending.push_back(request);
        return std::nullopt;
    }
};

}  // namespace tolvane::views::testing
