/*
 * Assembles and runs the windowed application. runWindowMode prepares networking, creates the
 * QApplication under a temporary message handler, starts a session and enters the event loop.
 * WindowSession::start opens the store, records the launch, builds the notification center and
 * scheduler, and hands the application an environment of callbacks. Many of these callbacks refer
 * to objects owned by State, so State has to stay at one address and its members have to be
 * destroyed in a fixed order.
 */
#include "views/main/WindowMode.h"

#include "app/AppContext.h"
#include "app/NotificationScheduler.h"
#include "app/PendingNotificationCenter.h"
#include "app/UserDefaults.h"
#include "app/notify/FreedesktopNotificationPresenter.h"
#include "compression/FileCompressor.h"
#include "gate/CurlStatusTransport.h"
#include "gate/MakerSite.h"
#include "models/CompressionLog.h"
#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "registration/RegistrationCoordinator.h"
#include "models/RegisteredItem.h"
#include "operations/logind/LogindIdleInhibitor.h"
#include "support/Log.h"
#include "views/info/HistoryStore.h"
#include "views/info/PhysicalMemory.h"
#include "views/main/DesktopSetup.h"
#include "views/main/GateModelDefaults.h"
#include "views/main/TolvaneApplication.h"
#include "views/main/WindowCloseRequests.h"
#include "views/shared/DesktopActions.h"

#include <QApplication>
#include <QUrl>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::views {

namespace {

// A failed fetch is logged and gives nullopt, which the caller can tell apart from the empty list
// of a store without items. The exception goes no further than this function.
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

operations::RunServices machineRunServices(const WindowSessionSeams& seams) {
    operations::RunServices runs;
    // An empty function in the seams selects the real engine, of which the default makes a new
    // instance at each call.
    runs.makeCompressor =
        seams.makeCompressor ? seams.makeCompressor : []() -> std::unique_ptr<compression::FileCompressing> {
        return std::make_unique<compression::FileCompressor>();
    };
    runs.inhibitor = std::make_shared<operations::LogindIdleInhibitor>(seams.logindBus);
    runs.memory = operations::MemoryReadings::system();
    runs.physicalMemory = [] { return readPhysicalMemory(); };
    return runs;
}

// Members are destroyed from the last to the first, so the order here matters: the scheduler
// refers to the notification center, the center may refer to desktopPresenter, and the container
// outlives them all. closeRequests is constructed together with the State, so the QApplication
// must exist by then.
struct WindowSession::State {
    std::shared_ptr<models::ModelContainer> container;
    app::FreedesktopNotificationPresenter desktopPresenter;
    std::unique_ptr<app::PendingNotificationCenter> notificationCenter;
    std::unique_ptr<app::NotificationScheduler> scheduler;
    std::unique_ptr<TolvaneApplication> application;
    models::ChangeSubscription subscription;
    WindowCloseRequests closeRequests;
};

WindowSession::WindowSession(std::unique_ptr<State> state) : m_state(std::move(state)) {}

// The subscription is dropped before the application because its callback holds a plain reference
// to it, and a store change arriving in between would reach a destroyed object. The remaining
// members follow when the State itself is destroyed.
WindowSession::~WindowSession() {
    // Windows first: they use the scheduler and the store.
    m_state->subscription = {};
    m_state->application.reset();
}

TolvaneApplication& WindowSession::application() {
    return *m_state->application;
}

std::variant<std::unique_ptr<WindowSession>, std::string> WindowSession::start(WindowSessionSeams seams) {
    app::NotificationPresenter* presenter = seams.presenter;
    prepareDesktopApplication();
    auto opened = app::openStore();
    if (auto* failure = std::get_if<std::string>(&opened)) {
        return std::move(*failure);
    }
    auto state = std::make_unique<State>();
    state->container = std::get<std::shared_ptr<models::ModelContainer>>(std::move(opened));
    app::AppContext::setContainer(state->container);
    {
        const auto defaults = app::standardUserDefaults();
        // The launch is recorded only after this step has succeeded. On refusal the container has
        // already been published, so it is withdrawn before the local State that owns it is
        // destroyed.
        if (auto refused = app::makeUserDefaultsPrivate(*defaults)) {
            app::AppContext::setContainer(nullptr);
            return std::move(*refused);
        }
        app::recordLaunch(*defaults, QDateTime::currentDateTime());
    }

    state->notificationCenter = std::make_unique<app::PendingNotificationCenter>(
        pendingNotificationStore(), presenter != nullptr ? *presenter : state->desktopPresenter);
    state->scheduler = std::make_unique<app::NotificationScheduler>(*state->notificationCenter);

    // The callbacks below capture these references. They stay valid when the State's pointer is
    // moved into the session at the end, because that move leaves the State itself in place.
    models::ModelContainer& container = *state->container;
    app::NotificationScheduler& scheduler = *state->scheduler;
    TolvaneApplication::Environment environment;
    environment.registeredItemNames = [&container] { return registeredItemNames(container); };
    environment.registerPlaces = [&container](std::span<const registration::PlaceRequest> places) {
        return registration::RegistrationCoordinator().registerPlaces(places, container.mainContext());
    };
    environment.context = &container.mainContext();
    environment.container = &container;
    environment.productPage = gate::productPageURL();
    // Takes the store's location by value along with a stop token, so reading the history goes
    // through neither the container nor its main context.
    environment.readHistory = [storeURL = container.storeURL()](std::stop_token stop) {
        return readHistoryRows(storeURL, std::move(stop));
    };
    environment.deleteAllHistory = [&container] { deleteAllHistory(container); };
    environment.aboutEnvironment = [&container] { return defaultAboutEnvironment(container); };
    // The inputs are gathered anew at each call, so a gate model never shares them with an earlier
    // one.
    environment.makeGateModel = [] { return std::make_unique<CompressionGateModel>(defaultGateModelInputs()); };
    environment.rescheduleReminder = [&scheduler](bool enabled, std::int64_t count) {
        scheduler.reschedule(enabled, count);
    };
    environment.openSupportPage = [] { openWebLink(QUrl(QString::fromStdString(gate::productPageURL()))); };
    environment.quit = [] { QApplication::quit(); };
    environment.settings.notificationCenter = state->notificationCenter.get();
    environment.settings.scheduler = state->scheduler.get();
    environment.runs = machineRunServices(seams);

    state->application = std::make_unique<TolvaneApplication>(std::move(environment));
    TolvaneApplication& tolvane = *state->application;
    // Changes that leave the compression logs alone are ignored. The subscription is kept in the
    // State so that the session's destructor can end it ahead of the application.
    state->subscription = container.observeChanges([&tolvane](const models::StoreChange& change) {
        if (change.compressionLogs) {
            tolvane.refreshLogWindow();
        }
    });
    // Due reminders first: showing the window reschedules the reminder,
    // which removes the pending one.
    state->notificationCenter->deliverDue();
    tolvane.newMainWindow()->show();
    // The constructor is private and therefore out of reach for make_unique, so the new object is
    // wrapped by hand.
    return std::unique_ptr<WindowSession>(new WindowSession(std::move(state)));
}

namespace {

QtMessageHandler previousMessageHandler = nullptr;

// Owns copies of the category and the text, since the pointers a message handler receives need not
// outlive its call. File, line and function are not kept.
struct HeldMessage {
    QtMsgType type;
    std::string category;
    QString text;
};
std::vector<HeldMessage> heldMessages;

// While the application object connects to the display, a fatal message
// means there is no display to use: instead of Qt's abort with lines about
// platform plugins, one line that says what to do, and status 1. Other
// messages of that moment are held and passed on once it succeeded.
void startupMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) {
        static constexpr std::string_view line =
            "ERROR: no display to open the window on (set DISPLAY or WAYLAND_DISPLAY); "
            "to run without a window: brisma --auto-recompress\n";
        // Writes straight to the descriptor and ends the process without destructors or exit
        // handlers: the QApplication is only partly constructed at this moment, so no ordinary
        // shutdown can be run.
        [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line.data(), line.size());
        std::_Exit(1);
    }
    heldMessages.push_back({type, context.category != nullptr ? context.category : "default", message});
}

// Replays the held messages in order of arrival by calling the earlier handler directly, with only
// the category left of their context. Without an earlier handler they are dropped. The list is
// empty afterwards in both cases.
void passOnHeldMessages() {
    for (const HeldMessage& held : heldMessages) {
        if (previousMessageHandler != nullptr) {
            previousMessageHandler(held.type, QMessageLogContext(nullptr, 0, nullptr, held.category.c_str()),
                                   held.text);
        }
    }
    heldMessages.clear();
}

}  // namespace

// argc is a reference because QApplication keeps one to it and may remove arguments it has
// handled, so the caller's variable must live as long as the application.
int runWindowMode(int& argc, char** argv) {
    // Before any other thread exists.
    gate::initializeNetworking();
    // In place only around the constructor. If it stayed, later messages would pile up unseen and
    // any fatal one would be reported as a missing display.
    previousMessageHandler = qInstallMessageHandler(startupMessageHandler);
    QApplication application(argc, argv);
    qInstallMessageHandler(previousMessageHandler);
    passOnHeldMessages();
    // Declared after the application object so that it is destroyed before it: the session's
    // windows and its native event filter still need the QApplication while they go.
    auto session = WindowSession::start();
    if (const auto* failure = std::get_if<std::string>(&session)) {
        const std::string line = app::storeFailureLine(*failure);
        std::fputs(line.c_str(), stderr);
        return 1;
    }
    return QApplication::exec();
}

}  // namespace tolvane::views
