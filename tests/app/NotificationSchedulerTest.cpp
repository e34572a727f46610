/*
 * Tests the reminder from the decision to schedule it up to its delivery. The first half runs
 * NotificationScheduler against a fake center that logs the calls, which pins their order: remove
 * the old request, read the status, ask for permission if it is undetermined, then add. The second
 * half puts the scheduler on a real PendingNotificationCenter, whose requests live in a settings
 * file and are shown through a fake presenter by deliverDue. The clock there is a plain variable,
 * so 30 days pass by assignment.
 */
#include "app/NotificationScheduler.h"
#include "app/PendingNotificationCenter.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace tolvane::app;

namespace {

// Stands in for the system's notification center: it logs each call by name and answers from the
// public fields, which a test sets beforehand. It starts undetermined and grants permission when
// asked.
class FakeCenter final : public UserNotificationCenter {
public:
    AuthorizationStatus status = AuthorizationStatus::notDetermined;
    AuthorizationAnswer answer{true, std::nullopt};
    std::optional<QString> addError;
    std::vector<std::string> calls;
    std::vector<NotificationRequest> pending;

    void removePendingRequests(const QString& identifier) override {
        calls.push_back("remove");
        std::erase_if(pending, [&](const NotificationRequest& r) { return r.identifier == identifier; });
    }
    AuthorizationStatus authorizationStatus() override {
        calls.push_back("status");
        return status;
    }
    AuthorizationAnswer requestAuthorization() override {
        calls.push_back("request");
        return answer;
    }
    std::optional<QString> add(const NotificationRequest& request) override {
        calls.push_back("add");
        // A failed add keeps nothing, so pending holds just the requests that were accepted.
        if (!addError) {
            pending.push_back(request);
        }
        return addError;
    }
};

using Calls = std::vector<std::string>;

}  // namespace

TEST(NotificationScheduler, OffOrNothingRegisteredOnlyRemoves) {
    // A count of zero or below is treated like reminders being switched off.
    for (const auto& [enabled, count] : {std::pair{false, 3}, std::pair{true, 0}, std::pair{true, -1}}) {
        FakeCenter center;
        // An old request is put in first, so that an empty list afterwards proves the removal.
        center.pending.push_back({NotificationScheduler::reminderIdentifier, {}, 1, false});
        NotificationScheduler(center).reschedule(enabled, count);
        EXPECT_EQ(center.calls, Calls{"remove"});
        EXPECT_TRUE(center.pending.empty());
    }
}

TEST(NotificationScheduler, UndeterminedAsksOnceThenSchedulesTheReminder) {
    FakeCenter center;
    NotificationScheduler(center).reschedule(true, 3);
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas
    // into several macro arguments.
    EXPECT_EQ(center.calls, (Calls{"remove", "status", "request", "add"}));
    ASSERT_EQ(center.pending.size(), 1u);
    const NotificationRequest& request = center.pending.front();
    EXPECT_EQ(request.identifier, QStringLiteral("com.quillhart.tolvane.weekly-reminder"));
    EXPECT_EQ(request.content.title, QStringLiteral("Brisma"));
    EXPECT_EQ(request.content.body, QStringLiteral("登録済み 3 件の圧縮ステータスを確認しませんか？"));
    EXPECT_FALSE(request.content.playsSound);
    // 30 days in seconds: 30 * 86,400 = 2,592,000.
    EXPECT_EQ(request.timeInterval, 2'592'000.0);
    EXPECT_FALSE(request.repeats);
}

TEST(NotificationScheduler, SchedulesOnlyWhenAuthorizedOrProvisional) {
    const std::pair<AuthorizationStatus, bool> cases[] = {
        {AuthorizationStatus::authorized, true},
        {AuthorizationStatus::provisional, true},
        {AuthorizationStatus::denied, false},
        {AuthorizationStatus::ephemeral, false},
    };
    for (const auto& [status, schedules] : cases) {
        FakeCenter center;
        center.status = status;
        NotificationScheduler(center).reschedule(true, 12345);
        EXPECT_EQ(center.pending.size(), schedules ? 1u : 0u);
        // With a status already decided, the user must not be asked again, even when it is denied.
        EXPECT_EQ(std::count(center.calls.begin(), center.calls.end(), "request"), 0);
    }
}

TEST(NotificationScheduler, RefusedOrFailedPermissionSchedulesNothing) {
    FakeCenter refused;
    refused.answer = {false, std::nullopt};
    NotificationScheduler(refused).reschedule(true, 1);
    EXPECT_TRUE(refused.pending.empty());

    FakeCenter failing;
    // The answer says granted but carries an error as well; the error decides, and nothing is
    // added.
    failing.answer = {true, QStringLiteral("no service")};
    NotificationScheduler(failing).reschedule(true, 1);
    EXPECT_TRUE(failing.pending.empty());
}

namespace {

// Records what would have been shown and reports success by returning no error text.
class FakePresenter final : public NotificationPresenter {
public:
    bool available = true;
    std::vector<NotificationContent> shown;
    bool isAvailable() override { return available; }
    std::optional<QString> present(const NotificationContent& content) override {
        shown.push_back(content);
        return std::nullopt;
    }
};

// Holds what outlives a single center: the settings folder, the clock and the presenter. Each
// center from makeCenter opens the same pending.conf, so making a second one plays a restart of
// the program. The clock callback captures this, so the fixture must stay in place and outlive its
// centers.
struct PendingFixture {
    QTemporaryDir dir;
    QDateTime now = QDateTime::fromString(QStringLiteral("2026-03-01T12:00:00Z"), Qt::ISODate);
    FakePresenter presenter;

    std::unique_ptr<PendingNotificationCenter> makeCenter() {
        return std::make_unique<PendingNotificationCenter>(
            std::make_unique<QSettings>(dir.filePath(QStringLiteral("pending.conf")), QSettings::IniFormat), presenter,
            [this] { return now; });
    }
};

}  // namespace

TEST(PendingNotificationCenter, AuthorizationFollowsTheNotificationServer) {
    PendingFixture f;
    auto center = f.makeCenter();
    EXPECT_EQ(center->authorizationStatus(), AuthorizationStatus::authorized);
    // The same center must change its answer, so availability has to be asked for on each call and
    // not remembered from construction.
    f.presenter.available = false;
    EXPECT_EQ(center->authorizationStatus(), AuthorizationStatus::denied);
}

TEST(PendingNotificationCenter, KeepsOneRequestPerIdentifierAndDeliversItWhenDueAtNextStart) {
    PendingFixture f;
    {
        auto center = f.makeCenter();
        NotificationScheduler scheduler(*center);
        scheduler.reschedule(true, 2);
        // From March 1 to March 11, 12:00 UTC: the first request was due on March 31, its
        // replacement is due on April 10.
        f.now = f.now.addDays(10);
        scheduler.reschedule(true, 3);  // moves the delivery to 30 days after this call
        const auto pending = center->pendingRequests();
        ASSERT_EQ(pending.size(), 1u);
        EXPECT_EQ(pending.front().identifier, NotificationScheduler::reminderIdentifier);
        EXPECT_EQ(pending.front().fireDate, f.now.addSecs(2'592'000));
        EXPECT_EQ(pending.front().content.body, NotificationScheduler::reminderBody(3));
    }
    // A later start, one second before the fire date: nothing yet.
    f.now = f.now.addSecs(2'592'000 - 1);
    {
        // The first center is gone by now, so this one knows the request just from pending.conf.
        auto center = f.makeCenter();
        center->deliverDue();
        EXPECT_TRUE(f.presenter.shown.empty());
    }
    // Now the clock equals the fire date exactly, which already counts as due.
    f.now = f.now.addSecs(1);
    auto center = f.makeCenter();
    center->deliverDue();
    ASSERT_EQ(f.presenter.shown.size(), 1u);
    EXPECT_EQ(f.presenter.shown.front().title, QStringLiteral("Brisma"));
    EXPECT_EQ(f.presenter.shown.front().body, QStringLiteral("登録済み 3 件の圧縮ステータスを確認しませんか？"));
    EXPECT_TRUE(center->pendingRequests().empty());
    center->deliverDue();
    EXPECT_EQ(f.presenter.shown.size(), 1u);  // delivered once
}

TEST(PendingNotificationCenter, TurningRemindersOffRemovesThePendingOne) {
    PendingFixture f;
    auto center = f.makeCenter();
    NotificationScheduler scheduler(*center);
    scheduler.reschedule(true, 2);
    // Makes sure there is something to remove; otherwise the last check would pass on a center
    // that had stored nothing.
    ASSERT_EQ(center->pendingRequests().size(), 1u);
    scheduler.reschedule(false, 2);
    EXPECT_TRUE(center->pendingRequests().empty());
}
