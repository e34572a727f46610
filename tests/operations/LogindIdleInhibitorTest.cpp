#include "operations/logind/LogindIdleInhibitor.h"

#include "support/LoggedMessages.h"
#include "support/ScratchDirectory.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <thread>

namespace tolvane::operations {
namespace {

// A private bus with the fake logind on it; both stop with the fixture.
class PrivateBus : public ::testing::Test {
protected:
    void SetUp() override {
        address = QString::fromStdString("unix:path=" + (scratch / "bus").string());
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                      QStringLiteral("--address=") + address});
        if (!daemon.waitForStarted(5000)) {
            GTEST_SKIP() << "dbus-daemon is not available";
        }
        // The socket exists once the daemon listens.
        for (int i = 0; i < 500 && !std::filesystem::exists(scratch / "bus"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        logind.start(QStringLiteral(FAKE_LOGIND_PROGRAM), {address});
        ASSERT_TRUE(logind.waitForStarted(5000));
        ASSERT_EQ(nextLine(), "ready");
    }

    void TearDown() override {
        for (QProcess* process : {&logind, &daemon}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    std::string nextLine() {
        while (!logind.canReadLine()) {
            if (!logind.waitForReadyRead(5000)) {
                return "(nothing)";
            }
        }
        return logind.readLine().trimmed().toStdString();
    }

    testsupport::ScratchDirectory scratch;
    QString address;
    QProcess daemon;
    QProcess logind;
};

TEST_F(PrivateBus, HoldsAnIdleBlockUntilReleased) {
    LogindIdleInhibitor inhibitor(address);
    std::unique_ptr<IdleInhibition> held;
    // Off the calling thread, as a run does.
    std::thread([&] { held = inhibitor.inhibit(inhibitionReason(QStringLiteral("圧縮"))); }).join();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(nextLine(), "Inhibit idle|Brisma|Brisma: 圧縮 in progress|block");
    held.reset();
    EXPECT_EQ(nextLine(), "released");
}

TEST(LogindIdleInhibitor, WithoutABusTheRunGoesOnAndItIsLoggedOnce) {
    support::clearLogEntries();
    testsupport::ScratchDirectory scratch;
    LogindIdleInhibitor inhibitor(QString::fromStdString("unix:path=" + (scratch / "none").string()));
    EXPECT_EQ(inhibitor.inhibit(QStringLiteral("x")), nullptr);
    EXPECT_EQ(inhibitor.inhibit(QStringLiteral("x")), nullptr);
    EXPECT_EQ(testsupport::loggedMessages(support::LogCategory::ui).size(), 1u);
}

}  // namespace
}  // namespace tolvane::operations
