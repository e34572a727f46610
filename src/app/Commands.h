#pragma once
// The menu commands and their in-process notifications.
//
// Each menu item posts one named notification; every main window on screen
// subscribes to the eleven names and maps them to its own actions. Delivery
// is synchronous and broadcast: `postCommand` returns after every subscribed
// action has run, on the posting (GUI) thread. Nothing is queued for a window
// that is not there.

#include <QObject>
#include <QString>

#include <array>
#include <functional>
#include <string_view>

namespace tolvane::app {

enum class Command {
    openAddPanel,
    openWizard,
    openSearch,
    refreshAll,
    openStorageStatus,
    openLogScreen,
    openAbout,
    compressSelection,
    decompressSelection,
    compressAll,
    runSelfCheck,
};

inline constexpr std::array allCommands{
    Command::openAddPanel,        Command::openWizard,    Command::openSearch,   Command::refreshAll,
    Command::openStorageStatus,   Command::openLogScreen, Command::openAbout,    Command::compressSelection,
    Command::decompressSelection, Command::compressAll,   Command::runSelfCheck,
};

// "openAddPanel", ...
[[nodiscard]] std::string_view commandName(Command command);
// "com.quillhart.tolvane.command." followed by the command's name.
[[nodiscard]] const QString& notificationName(Command command);

// The process's notification center for commands. GUI thread only.
class CommandCenter final : public QObject {
    Q_OBJECT
public:
    [[nodiscard]] static CommandCenter& defaultCenter();

    // Runs every action subscribed to `name` before returning. Any text may
    // be posted; only subscribers of that exact text hear it.
    void post(const QString& name);

    // Calls `action` on every post of `name` for as long as `context` lives.
    void subscribe(const QString& name, QObject* context, std::function<void()> action);

signals:
    void posted(const QString& name);

private:
    CommandCenter() = default;
};

// Posts the command's notification on the default center, with no payload.
void postCommand(Command command);

// The seven commands that open something or refresh.
struct MenuCommandReceiver {
    std::function<void()> onAdd;
    std::function<void()> onWizard;
    std::function<void()> onSearch;
    std::function<void()> onRefresh;
    std::function<void()> onStorage;
    std::function<void()> onLog;
    std::function<void()> onAbout;

    // Subscribes the seven actions for the life of `context`.
    void attach(QObject* context) const;
};

// The four commands that start work.
struct OperationCommandReceiver {
    std::function<void()> onCompressSelection;
    std::function<void()> onDecompressSelection;
    std::function<void()> onCompressAll;
    std::function<void()> onRunSelfCheck;

    void attach(QObject* context) const;
};

}  // namespace tolvane::app
