#pragma once
// The main window's root view as the application shell knows it: it shows
// the version subtitle and the registered places, owns the window's gate
// model, and receives the eleven menu commands.
//
// Commands whose sheets and runs come with the main window's own subsystem
// (add panel, wizard, search, storage, About, compress and decompress runs)
// are received and logged, and do nothing visible yet.

#include "app/Commands.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QListWidget;

namespace tolvane::scanning {
class FileStatusCache;
}

namespace tolvane::views {

class CompressionGateModel;

// What the view needs from the application object.
struct ContentEnvironment {
    scanning::FileStatusCache* statusCache = nullptr;
    // Display names of the registered items, in store order; nothing when
    // the store cannot be read.
    std::function<std::optional<std::vector<std::string>>()> registeredItemNames;
    std::function<std::unique_ptr<CompressionGateModel>()> makeGateModel;
    // Reschedules the reminder with the setting and the number of items.
    std::function<void(bool enabled, std::int64_t count)> rescheduleReminder;
    std::function<void()> openLogWindow;
    // Presents a new About sheet over `parent`.
    std::function<void(QWidget* parent)> openAbout;
    // Presents a new storage status dialog over `parent`.
    std::function<void(QWidget* parent)> openStorageStatus;
    QString subtitle;
};

class ContentView final : public QWidget {
    Q_OBJECT
public:
    explicit ContentView(ContentEnvironment environment, QWidget* parent = nullptr);
    ~ContentView() override;

    [[nodiscard]] CompressionGateModel* gateModel() const { return m_gateModel.get(); }
    [[nodiscard]] QListWidget* itemList() const { return m_items; }

    // Loads the registered items, stores their number under
    // "registeredItemCountCache" and reschedules the reminder.
    void reloadRegisteredItems();

signals:
    // After each received command has been handled.
    void commandHandled(tolvane::app::Command command);

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Once per user: the first time a main view appears, the About sheet.
    void openAboutOnFirstLaunch();

private:
    void handle(app::Command command);

    ContentEnvironment m_environment;
    std::unique_ptr<CompressionGateModel> m_gateModel;
    QListWidget* m_items = nullptr;
    bool m_hasAppeared = false;
};

}  // namespace tolvane::views
