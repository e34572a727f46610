#pragma once
// Idle-sleep prevention through systemd-logind over D-Bus: an "idle"
// inhibitor lock in "block" mode, held as the descriptor logind returns.

#include "operations/IdleInhibitor.h"

#include <QString>

#include <chrono>

namespace tolvane::operations {

class LogindIdleInhibitor final : public IdleInhibitor {
public:
    // `busAddress` empty: the system bus.
    explicit LogindIdleInhibitor(QString busAddress = {},
                                 std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

    // Without a bus or without logind the failure is logged once per
    // process and nothing is returned.
    [[nodiscard]] std::unique_ptr<IdleInhibition> inhibit(const QString& reason) override;

private:
    QString m_busAddress;
    std::chrono::milliseconds m_timeout;
};

}  // namespace tolvane::operations
