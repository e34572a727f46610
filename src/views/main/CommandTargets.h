#pragma once
// Which main window a menu command is for. Every main window subscribes to
// the command notifications, but one gesture must act once: the command
// goes to the active main window, else to the one that was active last
// (the last shown when none has been active yet). GUI thread only.

#include <QObject>
#include <QPointer>

#include <vector>

namespace tolvane::views {

class CommandTargets final {
public:
    [[nodiscard]] static CommandTargets& instance();

    // `window` became active or was shown: it is now the target.
    void touch(QObject* window);
    // `window` is the target of commands now.
    [[nodiscard]] bool isTarget(const QObject* window);

private:
    void prune();
    std::vector<QPointer<QObject>> m_recent;  // most recent first
};

}  // namespace tolvane::views
