// The notification tab's rules with a fake notification service.

#include "views/info/NotificationSettingsModel.h"
#include "views/info/FakeNotificationCenter.h"

#include <QSettings>

#include <gtest/gtest.h>

#include <deque>

namespace tolvane::views {
namespace {

using app::AuthorizationStatus;
using testing::FakeNotificationCenter;

// The model under test works on two kinds of shared state: QSettings for the switch and the item
// count, and the fake center for the permission and the pending reminders. The tests set up both,
// call the model, then look at what is left in them.
class NotificationSettingsModelTest : public ::testing::Test {
protected:
    // QSettings outlives a single test, so a value left by one would otherwise become the starting
    // state of the next.
    void SetUp() override { QSettings().clear(); }
    // Stands in for the part of the application that caches the count. The model takes no count as
    // an argument, so this key is how a test tells it whether there is anything to be reminded of.
    static void storeItemCount(int count) { QSettings().setValue(QStringLiteral("registeredItemCountCache"), count); }

    FakeNotificationCenter center;
    // Built on the center, so it has to be declared after it: members are constructed in this
    // order and destroyed in reverse.
    app::NotificationScheduler scheduler{center};
};

TEST_F(NotificationSettingsModelTest, AuthorizationTexts) {
    EXPECT_EQ(NotificationSettingsModel::authorizationText(AuthorizationStatus::notDetermined),
              QStringLiteral("未確認"));
    EXPECT_EQ(NotificationSettingsModel::authorizationText(AuthorizationStatus::denied), QStringLiteral("拒否"));
    EXPECT_EQ(NotificationSettingsModel::authorizationText(AuthorizationStatus::authorized),
              QStringLiteral("許可済み"));
    EXPECT_EQ(NotificationSettingsModel::authorizationText(AuthorizationStatus::provisional),
              QStringLiteral("暫定許可"));
    EXPECT_EQ(NotificationSettingsModel::authorizationText(AuthorizationStatus::ephemeral), QStringLiteral("一時"));
    // The number matches no status above, which exercises the fallback text.
    EXPECT_EQ(NotificationSettingsModel::authorizationText(static_cast<AuthorizationStatus>(42)),
              QStringLiteral("不明"));
    EXPECT_EQ(NotificationSettingsModel::deniedExplanation(),
              QStringLiteral("通知が拒否されています。システム設定 > 通知 > Brisma で許可してください。"));
}

TEST_F(NotificationSettingsModelTest, StartsUndeterminedUntilTheFirstRefresh) {
    // Set before the model exists, to show that construction alone does not read the service.
    center.status = AuthorizationStatus::denied;
    NotificationSettingsModel model(&center, NotificationSettingsModel::schedulerStep(scheduler));
    EXPECT_EQ(model.authStatus(), AuthorizationStatus::notDetermined);
    EXPECT_FALSE(model.showsDeniedHelp());
    model.refreshAuthorizationStatus();
    EXPECT_EQ(model.authStatus(), AuthorizationStatus::denied);
    EXPECT_TRUE(model.showsDeniedHelp());
    // Refreshing reads the permission and must not prompt the user for it.
    EXPECT_EQ(center.authorizationRequests, 0);
}

TEST_F(NotificationSettingsModelTest, TurningOffRemovesTheReminderAndAsksNothing) {
    storeItemCount(3);
    center.status = AuthorizationStatus::authorized;
    // Goes straight to the scheduler, so that turning the switch off has a reminder to remove.
    scheduler.schedule(3);
    NotificationSettingsModel model(&center, NotificationSettingsModel::schedulerStep(scheduler));
    model.setEnabled(false);
    EXPECT_EQ(QSettings().value(QStringLiteral("weeklyReminderEnabled")).toBool(), false);
    EXPECT_TRUE(center.pending.empty());
    EXPECT_EQ(center.authorizationRequests, 0);
    // No refresh was called here: the model reads the permission again once the reschedule is
    // done.
    EXPECT_EQ(model.authStatus(), AuthorizationStatus::authorized);
}

// SetUp cleared the stored count, which therefore reads as zero. The permission question is held
// back until there is something to remind about.
TEST_F(NotificationSettingsModelTest, TurningOnWithoutItemsSchedulesNothingAndAsksNothing) {
    NotificationSettingsModel model(&center, NotificationSettingsModel::schedulerStep(scheduler));
    model.setEnabled(true);
    EXPECT_TRUE(center.pending.empty());
    EXPECT_EQ(center.authorizationRequests, 0);
    EXPECT_EQ(model.authStatus(), AuthorizationStatus::notDetermined);
}

TEST_F(NotificationSettingsModelTest, TurningOnWithItemsAsksOnceAndShowsTheAnswer) {
    for (const bool grants : {true, false}) {
        // Assigning resets the fake in place, so the fixture's scheduler goes on working with the
        // same object. Without the reset the second pass would start with the request count and
        // the decision of the first.
        center = {};
        center.grants = grants;
        storeItemCount(5);
        NotificationSettingsModel model(&center, NotificationSettingsModel::schedulerStep(scheduler));
        model.setEnabled(true);
        EXPECT_EQ(center.authorizationRequests, 1);
        EXPECT_EQ(model.authStatus(), grants ? AuthorizationStatus::authorized : AuthorizationStatus::denied);
        EXPECT_EQ(NotificationSettingsModel::authorizationText(model.authStatus()),
                  grants ? QStringLiteral("許可済み") : QStringLiteral("拒否"));
        EXPECT_EQ(model.showsDeniedHelp(), !grants);
        EXPECT_EQ(center.pending.size(), grants ? 1U : 0U);
        model.setEnabled(true);  // decided: not asked again
        EXPECT_EQ(center.authorizationRequests, 1);
    }
}

TEST_F(NotificationSettingsModelTest, ProvisionalSchedulesAndEphemeralDoesNot) {
    storeItemCount(2);
    for (const auto status : {AuthorizationStatus::provisional, AuthorizationStatus::ephemeral}) {
        center = {};
        center.status = status;
        NotificationSettingsModel model(&center, NotificationSettingsModel::schedulerStep(scheduler));
        model.setEnabled(true);
        // Neither status leads to a question, but a provisional permission is enough to schedule
        // and an ephemeral one is not.
        EXPECT_EQ(center.pending.size(), status == AuthorizationStatus::provisional ? 1U : 0U);
        EXPECT_EQ(center.authorizationRequests, 0);
    }
}

// A reschedule whose answer arrives only when the test releases it: the
// real scheduler and the fake service run then.
struct LateReschedules {
    app::NotificationScheduler& scheduler;
    // Answers are kept in the order they were asked for, and released from the front.
    std::deque<std::function<void()>> waiting;
    int started = 0;

    // The returned step captures this object by pointer, so it must outlive every call of the step
    // and every queued answer.
    NotificationSettingsModel::RescheduleStep step() {
        return [this](bool enabled, std::int64_t count, std::function<void()> done) {
            ++started;
            waiting.push_back([this, enabled, count, done = std::move(done)] {
                // The reminder has to be in place before done runs, because done is what lets the
                // model start the next waiting change.
                scheduler.reschedule(enabled, count);
                done();
            });
        };
    }
    // Calling an answer can make the model start another reschedule, which appends to the same
    // deque. Each entry is therefore moved out and popped before it is called, and the loop tests
    // for emptiness again each time. For three quick changes one entry waits at first, yet the
    // loop runs three times.
    void releaseAll() {
        while (!waiting.empty()) {
            auto next = std::move(waiting.front());
            waiting.pop_front();
            next();
        }
    }
};

TEST_F(NotificationSettingsModelTest, QuickChangesWithLateAnswersEndWithTheFinalSetting) {
    storeItemCount(4);
    center.status = AuthorizationStatus::authorized;
    struct Case {
        std::vector<bool> changes;
        std::size_t pendingAtEnd;
    };
    // The last change alone decides the result: ending on true leaves one reminder, ending on
    // false leaves none.
    const Case cases[] = {{{true, false, true, false}, 0U}, {{true, false, true}, 1U}, {{false, true, false}, 0U}};
    for (const Case& c : cases) {
        center.pending.clear();
        LateReschedules late{scheduler, {}, 0};
        NotificationSettingsModel model(&center, late.step());
        for (const bool enabled : c.changes) {
            model.setEnabled(enabled);
        }
        // One at a time: the later changes wait for the first answer.
        EXPECT_EQ(late.started, 1);
        EXPECT_TRUE(model.isRescheduling());
        late.releaseAll();
        // Waiting changes are not merged: four changes mean four reschedules, run one after
        // another.
        EXPECT_EQ(late.started, static_cast<int>(c.changes.size()));
        EXPECT_FALSE(model.isRescheduling());
        EXPECT_EQ(center.pending.size(), c.pendingAtEnd);
    }
}

// The inner scope destroys the model while its answer is still queued. Releasing it then calls a
// done whose model no longer exists, so reaching the end without a crash is the result being
// tested.
TEST_F(NotificationSettingsModelTest, ALateAnswerAfterTheTabIsGoneIsDropped) {
    storeItemCount(1);
    LateReschedules late{scheduler, {}, 0};
    {
        NotificationSettingsModel model(&center, late.step());
        model.setEnabled(true);
    }
    late.releaseAll();
    SUCCEED();
}

}  // namespace
}  // namespace tolvane::views
