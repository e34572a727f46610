#include "app/AppContext.h"
#include "views/main/TolvaneApplication.h"
#include "views/main/WindowMode.h"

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
    EXPECT_EQ(defaults.value(QStringLiteral("lastLaunchAt")).typeId(), QMetaType::QDateTime);
}

TEST(WindowStartup, AStoreThatCannotBeMadeStopsBeforeAnyWindowOrBookkeeping) {
    resetDefaults();
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    const QString blocker = QString::fromUtf8(dataHome) + QStringLiteral("-file");
    {
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ::setenv("XDG_DATA_HOME", blocker.toUtf8().constData(), 1);  // the data directory would be inside a file
    auto started = views::WindowSession::start();
    ::setenv("XDG_DATA_HOME", dataHome.constData(), 1);
    ASSERT_TRUE(std::holds_alternative<std::string>(started));
    EXPECT_EQ(app::storeFailureLine("x"), "Failed to create ModelContainer: x\n");
    EXPECT_FALSE(QSettings().contains(QStringLiteral("launchCount")));
}
