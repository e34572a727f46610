#include "views/main/WindowMode.h"

#include "app/AppContext.h"
#include "app/NotificationScheduler.h"
#include "app/PendingNotificationCenter.h"
#include "app/UserDefaults.h"
#include "app/notify/FreedesktopNotificationPresenter.h"
#include "gate/CurlStatusTransport.h"
#include "gate/MakerSite.h"
#include "models/CompressionLog.h"
#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "models/RegisteredItem.h"
#include "support/Log.h"
#include "views/info/HistoryStore.h"
#include "views/main/GateModelDefaults.h"
#include "views/main/TolvaneApplication.h"

#include <QApplication>
#include <QDesktopServices>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <exception>

namespace tolvane::views {

namespace {

std::optional<std::vector<std::string>> registeredItemNames(models::ModelContainer& container) {
    try {
        std::vector<std::string> names;
        for (const auto& item : container.mainContext().fetch<models::RegisteredItem>()) {
            names.push_back(item->displayName());
        }
        return names;
    } catch (const std::exception& error) {
        support::dataLog.error("registered items fetch failed: %{public}s", error.what());
        return std::nullopt;
    }
}

// The pending reminder is platform state, not a user setting: it is kept in
// a settings file of its own next to the user's defaults.
std::unique_ptr<QSettings> pendingNotificationStore() {
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("quillhart"),
                                       QStringLiteral("Tolvane-notifications"));
}

}  // namespace

struct WindowSession::State {
    std::shared_ptr<models::ModelContainer> container;
    app::FreedesktopNotificationPresenter presenter;
    std::unique_ptr<app::PendingNotificationCenter> notificationCenter;
    std::unique_ptr<app::NotificationScheduler> scheduler;
    std::unique_ptr<TolvaneApplication> application;
    models::ChangeSubscription subscription;
};

WindowSession::WindowSession(std::unique_ptr<State> state) : m_state(std::move(state)) {}

WindowSession::~WindowSession() {
    // Windows first: they use the scheduler and the store.
    m_state->subscription = {};
    m_state->application.reset();
}

TolvaneApplication& WindowSession::application() {
    return *m_state->application;
}

std::variant<std::unique_ptr<WindowSession>, std::string> WindowSession::start() {
    auto opened = app::openStore();
    if (auto* failure = std::get_if<std::string>(&opened)) {
        return std::move(*failure);
    }
    auto state = std::make_unique<State>();
    state->container = std::get<std::shared_ptr<models::ModelContainer>>(std::move(opened));
    app::AppContext::setContainer(state->container);
    {
        const auto defaults = app::standardUserDefaults();
        app::recordLaunch(*defaults, QDateTime::currentDateTime());
    }

    state->notificationCenter =
        std::make_unique<app::PendingNotificationCenter>(pendingNotificationStore(), state->presenter);
    state->scheduler = std::make_unique<app::NotificationScheduler>(*state->notificationCenter);

    models::ModelContainer& container = *state->container;
    app::NotificationScheduler& scheduler = *state->scheduler;
    TolvaneApplication::Environment environment;
    environment.registeredItemNames = [&container] { return registeredItemNames(container); };
    environment.readHistory = [storeURL = container.storeURL()](std::stop_token stop) {
        return readHistoryRows(storeURL, std::move(stop));
    };
    environment.deleteAllHistory = [&container] { deleteAllHistory(container); };
    environment.aboutEnvironment = [&container] { return defaultAboutEnvironment(container); };
    environment.makeGateModel = [] { return std::make_unique<CompressionGateModel>(defaultGateModelInputs()); };
    environment.rescheduleReminder = [&scheduler](bool enabled, std::int64_t count) {
        scheduler.reschedule(enabled, count);
    };
    environment.openSupportPage = [] {
        // The outcome is not examined: a browser that does not open shows nothing.
        QDesktopServices::openUrl(QUrl(QString::fromStdString(gate::productPageURL())));
    };
    environment.quit = [] { QApplication::quit(); };
    environment.settings.notificationCenter = state->notificationCenter.get();
    environment.settings.scheduler = state->scheduler.get();

    state->application = std::make_unique<TolvaneApplication>(std::move(environment));
    TolvaneApplication& tolvane = *state->application;
    state->subscription = container.observeChanges([&tolvane](const models::StoreChange& change) {
        if (change.compressionLogs) {
            tolvane.refreshLogWindow();
        }
    });
    tolvane.newMainWindow()->show();
    app::PendingNotificationCenter& center = *state->notificationCenter;
    QTimer::singleShot(0, &center, [&center] { center.deliverDue(); });
    return std::unique_ptr<WindowSession>(new WindowSession(std::move(state)));
}

int runWindowMode(int& argc, char** argv) {
    // Before any other thread exists.
    gate::initializeNetworking();
    QApplication application(argc, argv);
    auto session = WindowSession::start();
    if (const auto* failure = std::get_if<std::string>(&session)) {
        const std::string line = app::storeFailureLine(*failure);
        std::fputs(line.c_str(), stderr);
        return 1;
    }
    return QApplication::exec();
}

}  // namespace tolvane::views
