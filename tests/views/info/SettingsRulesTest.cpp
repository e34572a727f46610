// The settings window's rules that need no display: retention steppers,
// readers shared with the rest of the application, the memory figure and
// the notification-settings launcher.

#include "support/Format.h"
#include "views/info/NotificationSettingsOpener.h"
#include "views/info/PhysicalMemory.h"
#include "views/info/RetentionSetting.h"
#include "views/info/SettingsReading.h"

#include <QSettings>

#include <gtest/gtest.h>

#include <limits>

namespace tolvane::views {
namespace {

// Clearing the settings first lets each test start from the state of a fresh installation, where
// missing keys must read as their defaults.
class SettingsRulesTest : public ::testing::Test {
protected:
    void SetUp() override { QSettings().clear(); }
};

// Nothing is stored here, so the first two checks see the defaults. The texts must not gain a
// thousands separator, whatever the size of the number.
TEST_F(SettingsRulesTest, RetentionDefaultsAndTextsUseUngroupedDigits) {
    const QSettings settings;
    EXPECT_EQ(RetentionSetting::days().storedValue(settings), 90);
    EXPECT_EQ(RetentionSetting::maxCount().storedValue(settings), 10000);
    EXPECT_EQ(RetentionSetting::days().valueText(90), QStringLiteral("90 日"));
    EXPECT_EQ(RetentionSetting::maxCount().valueText(10000), QStringLiteral("10000 件"));
    EXPECT_EQ(RetentionSetting::maxCount().valueText(100000), QStringLiteral("100000 件"));
}

TEST_F(SettingsRulesTest, RetentionStoredValuesReadUnclampedAndJunkReadsAsDefault) {
    struct Case {
        QVariant stored;
        std::int64_t days;
    };
    // Surrounding blanks are accepted, and whole numbers outside the stepper's range, such as 0
    // and -3, come back as they are. Text that is not a whole number, including 1.5, falls back to
    // 90. The last row stores a real integer instead of text.
    const Case cases[] = {
        {QStringLiteral("500"), 500}, {QStringLiteral("0"), 0},
        {QStringLiteral(" 7 "), 7},   {QStringLiteral("-3"), -3},
        {QStringLiteral("x"), 90},    {QStringLiteral("1.5"), 90},
        {QStringLiteral(""), 90},     {120, 120},
    };
    for (const Case& c : cases) {
        QSettings settings;
        settings.setValue(QStringLiteral("logRetentionDays"), c.stored);
        EXPECT_EQ(RetentionSetting::days().storedValue(settings), c.days) << c.stored.toString().toStdString();
    }
}

TEST_F(SettingsRulesTest, RetentionStepsStayInRangeAndStopAtBounds) {
    constexpr auto up = StepDirection::up;
    constexpr auto down = StepDirection::down;
    struct Case {
        const RetentionSetting& setting;
        std::int64_t from;
        StepDirection direction;
        bool changes;
        std::int64_t to;
    };
    const RetentionSetting& days = RetentionSetting::days();
    const RetentionSetting& count = RetentionSetting::maxCount();
    // Days move by 1 within 1 to 365, the count by 1000 within 100 to 100000, and the result is
    // clamped after the step. So 99100 + 1000 = 100100 becomes 100000, and 1000 - 1000 = 0 becomes
    // 100. From 100 the next step up is 1100, not 1000, because values are not rounded to
    // multiples. The rows with the 64-bit limits require that stepping does not overflow.
    const Case cases[] = {
        {days, 90, down, true, 89},
        {days, 1, down, false, 1},
        {days, 365, up, false, 365},
        {days, 364, up, true, 365},
        {count, 10000, up, true, 11000},
        {count, 10000, down, true, 9000},
        {count, 99100, up, true, 100000},
        {count, 1000, down, true, 100},
        {count, 100, up, true, 1100},
        {count, 100, down, false, 100},
        {count, 100000, up, false, 100000},
        // Stored outside the range by hand: the first press lands inside it.
        {days, 500, down, true, 365},
        {days, 500, up, false, 500},
        {days, 0, up, true, 1},
        {days, -40, up, true, 1},
        {count, 50, up, true, 1050},
        {count, std::numeric_limits<std::int64_t>::max(), up, false, std::numeric_limits<std::int64_t>::max()},
        {count, std::numeric_limits<std::int64_t>::max(), down, true, 100000},
        {count, std::numeric_limits<std::int64_t>::min(), down, false, std::numeric_limits<std::int64_t>::min()},
        {count, std::numeric_limits<std::int64_t>::min(), up, true, 100},
    };
    for (const Case& c : cases) {
        // The two answers must agree: where no step is possible, stepped returns the value it was
        // given, even one outside the range, such as 500 days going up.
        EXPECT_EQ(c.setting.canStep(c.from, c.direction), c.changes) << c.from;
        EXPECT_EQ(c.setting.stepped(c.from, c.direction), c.to) << c.from;
    }
}

TEST_F(SettingsRulesTest, ReminderSettingReadsAsTheMainWindowDoes) {
    QSettings settings;
    EXPECT_TRUE(isReminderEnabled(settings));
    struct Case {
        QVariant stored;
        bool enabled;
    };
    // Both real booleans and their text forms appear, since an INI-backed QSettings hands values
    // back as strings once they are read from disk.
    const Case cases[] = {{false, false},
                          {true, true},
                          {QStringLiteral("false"), false},
                          {QStringLiteral("0"), false},
                          {QStringLiteral("true"), true},
                          {QStringLiteral("1"), true}};
    for (const Case& c : cases) {
        settings.setValue(QStringLiteral("weeklyReminderEnabled"), c.stored);
        EXPECT_EQ(isReminderEnabled(settings), c.enabled) << c.stored.toString().toStdString();
    }
}

TEST_F(SettingsRulesTest, StatusCheckSettingReadsAsTheFetcherDoes) {
    EXPECT_TRUE(isStatusCheckEnabled());
    struct Case {
        QVariant stored;
        bool enabled;
    };
    // A missing key counts as on, and so does unrecognised text: only a false value or its text
    // forms switch the check off.
    const Case cases[] = {{false, false}, {QStringLiteral("false"), false}, {QStringLiteral("0"), false},
                          {true, true},   {QStringLiteral("true"), true},   {QStringLiteral("whatever"), true}};
    for (const Case& c : cases) {
        // The reader takes no settings object and opens its own, so the value is written through a
        // temporary one that is gone before the call.
        QSettings().setValue(QStringLiteral("statusCheckEnabled"), c.stored);
        EXPECT_EQ(isStatusCheckEnabled(), c.enabled) << c.stored.toString().toStdString();
    }
}

TEST_F(SettingsRulesTest, RegisteredItemCountIsZeroUnlessAWholeNumberIsStored) {
    QSettings settings;
    EXPECT_EQ(registeredItemCount(settings), 0);
    // Text that is no number must give the same zero as a missing key, so nothing gets scheduled
    // on the strength of it.
    settings.setValue(QStringLiteral("registeredItemCountCache"), QStringLiteral("many"));
    EXPECT_EQ(registeredItemCount(settings), 0);
    settings.setValue(QStringLiteral("registeredItemCountCache"), 12);
    EXPECT_EQ(registeredItemCount(settings), 12);
}

TEST(PhysicalMemoryTest, MemTotalIsReadInKibibytes) {
    // The line is found by its label and not by its position, and the kibibyte figure is
    // multiplied by 1024.
    EXPECT_EQ(memTotalBytes("MemFree:  10 kB\nMemTotal:       16314664 kB\n"), 16314664ULL * 1024);
    // A tab as separator and a missing final newline are both accepted.
    EXPECT_EQ(memTotalBytes("MemTotal:\t1 kB"), 1024U);
    EXPECT_EQ(memTotalBytes("MemFree: 10 kB\n"), std::nullopt);
    EXPECT_EQ(memTotalBytes("MemTotal: lots\n"), std::nullopt);
    // Twenty digits do not fit in 64 bits, so parsing gives no value at all.
    EXPECT_EQ(memTotalBytes("MemTotal: 99999999999999999999 kB\n"), std::nullopt);
    // This figure is 2^54, which does fit; times 1024 it is 2^64, one more than the type can hold,
    // so the result stops at the maximum.
    EXPECT_EQ(memTotalBytes("MemTotal: 18014398509481984 kB\n"), std::numeric_limits<std::uint64_t>::max());
    // Reads the real machine, so only a lower bound can be checked.
    EXPECT_GT(readPhysicalMemory(), 0U);
}

TEST(PhysicalMemoryTest, SizesAboveTheSignedRangeShowTheLargestSignedValue) {
    // The formatter is given signed sizes, so unsigned readings above that range are capped first.
    // 2^63 is the smallest such reading, one above the signed maximum.
    const QString largest = QString::fromStdString(support::formatBytes(std::numeric_limits<std::int64_t>::max()));
    EXPECT_EQ(physicalMemoryText(std::numeric_limits<std::uint64_t>::max()), largest);
    EXPECT_EQ(physicalMemoryText(1ULL << 63), largest);
    EXPECT_EQ(physicalMemoryText(17179869184ULL), QString::fromStdString(support::formatBytes(17179869184LL)));
}

// Replaces the search for programs and their start, so no real settings window opens. A program
// counts as found when its name is in the installed list, and a null string means not found.
class RecordingLauncher final : public ProgramLauncher {
public:
    QStringList installed;
    bool starts = true;
    QStringList started;
    QStringList arguments;

    QString findExecutable(const QString& name) override {
        return installed.contains(name) ? QStringLiteral("/usr/bin/") + name : QString();
    }
    bool startDetached(const QString& program, const QStringList& args) override {
        // Starts are appended, so an unwanted second one shows up when the whole list is compared;
        // the arguments hold the latest start only.
        started.append(program);
        arguments = args;
        return starts;
    }
};

TEST(NotificationSettingsOpenerTest, StartsTheFirstSettingsProgramFoundWithFixedArguments) {
    struct Case {
        QStringList installed;
        QString program;
        QStringList arguments;
    };
    // The first two rows list the Xfce program in different positions and still expect the other
    // one: the order of preference belongs to the opener and not to this list. Each program also
    // has its own fixed arguments, none for the Xfce one.
    const Case cases[] = {
        {{QStringLiteral("xfce4-notifyd-config"), QStringLiteral("gnome-control-center")},
         QStringLiteral("/usr/bin/gnome-control-center"),
         {QStringLiteral("notifications")}},
        {{QStringLiteral("systemsettings"), QStringLiteral("xfce4-notifyd-config")},
         QStringLiteral("/usr/bin/systemsettings"),
         {QStringLiteral("kcm_notifications")}},
        {{QStringLiteral("xfce4-notifyd-config")}, QStringLiteral("/usr/bin/xfce4-notifyd-config"), {}},
    };
    for (const Case& c : cases) {
        RecordingLauncher launcher;
        launcher.installed = c.installed;
        EXPECT_TRUE(openNotificationSettings(launcher));
        EXPECT_EQ(launcher.started, QStringList{c.program});
        EXPECT_EQ(launcher.arguments, c.arguments);
    }
}

// With nothing installed the opener returns false without attempting a start, which lets the
// caller report the failure.
TEST(NotificationSettingsOpenerTest, NothingHappensWithoutASettingsProgram) {
    RecordingLauncher launcher;
    EXPECT_FALSE(openNotificationSettings(launcher));
    EXPECT_TRUE(launcher.started.isEmpty());
}

}  // namespace
}  // namespace tolvane::views
