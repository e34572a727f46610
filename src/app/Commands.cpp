/*
 * Turns each menu command into a named notification and delivers it to the subscribed actions.
 * postCommand() looks up the command's name and emits it through the one CommandCenter; every
 * subscription hears that single signal and runs its action only when the name is its own. The two
 * receiver structs tie their callbacks to fixed commands, so a window must attach before a post to
 * be reached by it.
 */
#include "app/Commands.h"

#include <utility>

namespace tolvane::app {

std::string_view commandName(Command command) {
    switch (command) {
    case Command::openAddPanel: return "openAddPanel";
    case Command::openWizard: return "openWizard";
    case Command::openSearch: return "openSearch";
    case Command::refreshAll: return "refreshAll";
    case Command::openStorageStatus: return "openStorageStatus";
    case Command::openLogScreen: return "openLogScreen";
    case Command::openAbout: return "openAbout";
    case Command::compressSelection: return "compressSelection";
    case Command::decompressSelection: return "decompressSelection";
    case Command::compressAll: return "compressAll";
    case Command::runSelfCheck: return "runSelfCheck";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn when a new command lacks a name.
    return {};
}

const QString& notificationName(Command command) {
    // Built once; C++ guarantees thread-safe initialisation of the table.
    static const auto names = [] {
        std::array<QString, allCommands.size()> table;
        for (std::size_t i = 0; i < allCommands.size(); ++i) {
            // A string_view need not end in a null, so its length is passed along with its data.
            const auto name = commandName(allCommands[i]);
            table[i] = QStringLiteral("com.quillhart.tolvane.command.") +
                       QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
        }
        return table;
    }();
    // The enumerator's value is the index, so allCommands must list the commands in the enum's
    // order: refreshAll has value 3 and must be the fourth entry.
    return names[static_cast<std::size_t>(command)];
}

CommandCenter& CommandCenter::defaultCenter() {
    // Never deleted, so no destructor runs during static destruction at exit, when other Qt
    // objects may already be gone.
    static CommandCenter* const center = new CommandCenter;  // lives as long as the process
    return *center;
}

void CommandCenter::post(const QString& name) {
    emit posted(name);
}

void CommandCenter::subscribe(const QString& name, QObject* context, std::function<void()> action) {
    // Passing `context` makes Qt drop the connection when that object is destroyed. The lambda
    // owns copies of the name and the action, so the caller's may go away.
    connect(
        this, &CommandCenter::posted, context,
        [name, action = std::move(action)](const QString& postedName) {
            // An unset action is skipped, since calling an empty std::function throws
            // std::bad_function_call.
            if (postedName == name && action) {
                action();
            }
        },
        Qt::DirectConnection);
}

void postCommand(Command command) {
    CommandCenter::defaultCenter().post(notificationName(command));
}

// The callbacks are copied at this point, so assigning a field later has no effect on them. A
// second call adds a second set of subscriptions, and each action then runs twice per post.
void MenuCommandReceiver::attach(QObject* context) const {
    auto& center = CommandCenter::defaultCenter();
    center.subscribe(notificationName(Command::openAddPanel), context, onAdd);
    center.subscribe(notificationName(Command::openWizard), context, onWizard);
    center.subscribe(notificationName(Command::openSearch), context, onSearch);
    center.subscribe(notificationName(Command::refreshAll), context, onRefresh);
    center.subscribe(notificationName(Command::openStorageStatus), context, onStorage);
    center.subscribe(notificationName(Command::openLogScreen), context, onLog);
    center.subscribe(notificationName(Command::openAbout), context, onAbout);
}

void OperationCommandReceiver::attach(QObject* context) const {
    auto& center = CommandCenter::defaultCenter();
    center.subscribe(notificationName(Command::compressSelection), context, onCompressSelection);
    center.subscribe(notificationName(Command::decompressSelection), context, onDecompressSelection);
    center.subscribe(notificationName(Command::compressAll), context, onCompressAll);
    center.subscribe(notificationName(Command::runSelfCheck), context, onRunSelfCheck);
}

}  // namespace tolvane::app
