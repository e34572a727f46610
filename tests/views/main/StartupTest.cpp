/*
 * Runs real launches of the main window session and checks what they leave behind in the settings,
 * in the store and on screen. A start yields either an owned session or an error string, and a
 * session lives as long as the variable holding it, so block scopes decide where one launch ends
 * and the next begins. Settings persist between tests, so each test begins with resetDefaults
 * before it plants its own values.
 */
#include "app/AppContext.h"
#include "app/NotificationScheduler.h"
#include "app/PendingNotificationCenter.h"
#include "views/main/TolvaneApplication.h"
#include "views/main/WindowMode.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tolvane;

namespace {

// No network in tests: the window's refresh loop then only hears "disabled".
void resetDefaults() {
    QSettings defaults;
    defaults.clear();
    defaults.setValue(QStringLiteral("statusCheckEnabled"), false);
}

// Turns a failed start into a recorded test failure and null. ADD_FAILURE does not stop the
// caller, so callers assert on the pointer before using it.
std::unique_ptr<views::WindowSession> startSession() {
    auto started = views::WindowSession::start();
    if (auto* failure = std::get_if<std::string>(&started)) {
        ADD_FAILURE() << *failure;
        return nullptr;
    }
    return std::get<std::unique_ptr<views::WindowSession>>(std::move(started));
}

}  // namespace

TEST(WindowStartup, FirstAndSecondLaunchAreRecordedAndAMainWindowIsShown) {
    resetDefaults();
    // One millisecond of slack for comparing the stored launch time with this clock reading.
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
    QDateTime firstLaunch;
    {
        auto session = startSession();
        ASSERT_TRUE(session);
        EXPECT_NE(app::AppContext::container(), nullptr);
        QSettings defaults;
        firstLaunch = defaults.value(QStringLiteral("lastLaunchAt")).toDateTime();
        EXPECT_GE(firstLaunch, before);
        EXPECT_FALSE(defaults.contains(QStringLiteral("previousLaunchAt")));
        EXPECT_EQ(defaults.value(QStringLiteral("launchCount")).toLongLong(), 1);
        ASSERT_EQ(session->application().mainWindows().size(), 1u);
        EXPECT_TRUE(session->application().mainWindows().front()->isVisible());
        EXPECT_TRUE(QFile::exists(QString::fromStdString(app::makeStoreURL().string())));
    }
    // The first session ended with its block, so this is a second launch on the same settings. The
    // old lastLaunchAt must be copied to previousLaunchAt before it is overwritten, hence the
    // exact comparison below.
    auto session = startSession();
    ASSERT_TRUE(session);
    QSettings defaults;
    EXPECT_EQ(defaults.value(QStringLiteral("previousLaunchAt")).toDateTime(), firstLaunch);
    EXPECT_GE(defaults.value(QStringLiteral("lastLaunchAt")).toDateTime(), firstLaunch);
    EXPECT_EQ(defaults.value(QStringLiteral("launchCount")).toLongLong(), 2);
}

TEST(WindowStartup, ALastLaunchThatIsNotADateIsOverwrittenAndNotCopied) {
    resetDefaults();
    {
        QSettings defaults;
        defaults.setValue(QStringLiteral("lastLaunchAt"), QStringLiteral("not a date"));
    }
    auto session = startSession();
    ASSERT_TRUE(session);
    QSettings defaults;
    EXPECT_FALSE(defaults.contains(QStringLiteral("previousLaunchAt")));
    // Checks the stored type, because a leftover string would also satisfy a plain contains().
    EXPECT_EQ(defaults.value(QStringLiteral("lastLaunchAt")).typeId(), QMetaType::QDateTime);
}

TEST(WindowStartup, AStoreThatCannotBeMadeStopsBeforeAnyWindowOrBookkeeping) {
    resetDefaults();
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    // A regular file stands where the data directory's parent should be, so creating a directory
    // below it fails whatever the user's permissions are.
    const QString blocker = QString::fromUtf8(dataHome) + QStringLiteral("-file");
    {
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ::setenv("XDG_DATA_HOME", blocker.toUtf8().constData(), 1);  // the data directory would be inside a file
    // Calls start directly because startSession would report the expected error as a test failure.
    auto started = views::WindowSession::start();
    ::setenv("XDG_DATA_HOME", dataHome.constData(), 1);
    // Asserted after the variable is restored, since a failed ASSERT returns at once and would
    // leave later tests with the blocked path.
    ASSERT_TRUE(std::holds_alternative<std::string>(started));
    EXPECT_EQ(app::storeFailureLine("x"), "Failed to create ModelContainer: x\n");
    EXPECT_FALSE(QSettings().contains(QStringLiteral("launchCount")));
}

namespace {

// Records what is shown and whether a main window was already on screen.
class RecordingPresenter final : public app::NotificationPresenter {
public:
    bool isAvailable() override { return true; }
    std::optional<QString> present(const app::NotificationContent& content) override {
        bool windowVisible = false;
        // Visibility is sampled during the call, as the window may appear right afterwards. The
        // list also contains hidden top-level widgets, so each one is asked.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            windowVisible = windowVisible || widget->isVisible();
        }
        shown.push_back({content, windowVisible});
        return std::nullopt;
    }
    struct Shown {
        app::NotificationContent content;
        bool windowVisible = false;
    };
    std::vector<Shown> shown;
};

}  // namespace

TEST(WindowStartup, AReminderThatFellDueWhileNotRunningIsDeliveredBeforeTheWindowShows) {
    resetDefaults();
    RecordingPresenter presenter;
    {
        // A reminder scheduled in 2019, due 30 days later, never delivered.
        auto store = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                                 QStringLiteral("quillhart"), QStringLiteral("Tolvane-notifications"));
        const QDateTime scheduled(QDate(2019, 12, 20), QTime(9, 0), Qt::UTC);
        // The clock stands still at the scheduling time, so the reminder due on 19 January 2020 is
        // still pending here and nothing is presented. Leaving the block destroys the center and
        // its store, which makes the next reader start from what was saved.
        app::PendingNotificationCenter center(std::move(store), presenter, [scheduled] { return scheduled; });
        app::NotificationScheduler scheduler(center);
        scheduler.reschedule(true, 3);
        ASSERT_EQ(center.pendingRequests().size(), 1u);
        ASSERT_TRUE(presenter.shown.empty());
    }
    // The presenter is declared before the session and so outlives it. No fixed clock is passed
    // this time.
    auto session = views::WindowSession::start({.presenter = &presenter});
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<views::WindowSession>>(session));
    ASSERT_EQ(presenter.shown.size(), 1u);
    EXPECT_EQ(presenter.shown[0].content.body, app::NotificationScheduler::reminderBody(3));
    EXPECT_FALSE(presenter.shown[0].windowVisible);
    auto& started = *std::get<std::unique_ptr<views::WindowSession>>(session);
    EXPECT_TRUE(started.application().mainWindows().front()->isVisible());
}
