/*
 * Keeps the known windows in order of use through weak pointers: after A and then B are touched, B
 * is the target, and once B is destroyed the next query prunes it and A takes over.
 */
#include "views/main/CommandTargets.h"

#include <algorithm>

namespace tolvane::views {

CommandTargets& CommandTargets::instance() {
    static CommandTargets targets;
    return targets;
}

void CommandTargets::prune() {
    std::erase_if(m_recent, [](const QPointer<QObject>& window) { return window.isNull(); });
}

void CommandTargets::touch(QObject* window) {
    prune();
    std::erase_if(m_recent, [window](const QPointer<QObject>& known) { return known.data() == window; });
    m_recent.insert(m_recent.begin(), QPointer<QObject>(window));
}

bool CommandTargets::isTarget(const QObject* window) {
    prune();
    return !m_recent.empty() && m_recent.front().data() == window;
}

}  // namespace tolvane::views
