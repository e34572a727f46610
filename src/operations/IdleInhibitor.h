#pragma once
// Keeping the machine from going to sleep on its own while a run works.
// Only idle sleep is held off: a suspend the user asks for still happens.

#include <QString>

#include <memory>

namespace tolvane::operations {

// Held for the run; the machine may idle-sleep again once it is destroyed.
class IdleInhibition {
public:
    virtual ~IdleInhibition() = default;
};

class IdleInhibitor {
public:
    virtual ~IdleInhibitor() = default;
    // Blocks for a short while at most, so callers keep it off the GUI
    // thread. Nothing when the system cannot hold off idle sleep; the run
    // goes on without it. `reason` is shown by the system's tools.
    [[nodiscard]] virtual std::unique_ptr<IdleInhibition> inhibit(const QString& reason) = 0;
};

// "Brisma: 圧縮 in progress" and the like.
[[nodiscard]] QString inhibitionReason(const QString& label);

}  // namespace tolvane::operations
