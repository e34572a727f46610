/*
 * Drives LogindIdleInhibitor against a fake logind on a private D-Bus and compares the lines the
 * fake prints, first for the Inhibit call and then for the release. A separate test uses an
 * address where no bus listens.
 */
#include "operations/logind/LogindIdleInhibitor.h"

#include "operations/FakeLogindBus.h"
#include "support/LoggedMessages.h"
#include "support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <thread>

namespace tolvane::operations {
namespace {

// A private bus with the fake logind on it; both stop with the fixture.
class PrivateBus : public ::testing::Test {
protected:
    void SetUp() override {
        const auto started = bus.start();
        if (started == testsupport::FakeLogindBus::Started::noDaemon) {
            GTEST_SKIP() << "dbus-daemon is not available";
        }
        ASSERT_EQ(started, testsupport::FakeLogindBus::Started::yes);
    }

    // Declared before the bus, whose socket lies in this directory.
    testsupport::ScratchDirectory scratch;
    testsupport::FakeLogindBus bus{scratch.path()};
};

TEST_F(PrivateBus, HoldsAnIdleBlockUntilReleased) {
    LogindIdleInhibitor inhibitor(bus.address());
    std::unique_ptr<IdleInhibition> held;
    // Off the calling thread, as a run does.
    std::thread([&] { held = inhibitor.inhibit(inhibitionReason(QStringLiteral("圧縮"))); }).join();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(bus.nextLine(), "Inhibit idle|Brisma|Brisma: 圧縮 in progress|block");
    // Dropping the handle must close the last write end of the pipe, which the fake sees as end of
    // file.
    held.reset();
    EXPECT_EQ(bus.nextLine(), "released");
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
