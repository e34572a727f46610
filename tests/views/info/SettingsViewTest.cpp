// The settings window driven through its real widgets, offscreen.

#include "support/Format.h"
#include "views/info/FakeNotificationCenter.h"
#include "views/info/NotificationSettingsOpener.h"
#include "views/info/SettingsView.h"
#include "views/shared/SettingsNotifier.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGraphicsOpacityEffect>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace tolvane::views {
namespace {

using app::AuthorizationStatus;
using testing::FakeNotificationCenter;

// The values are passed to setCurrentIndex, so their order has to match the order of the tabs in
// the view.
enum TabIndex { displayTab, algorithmTab, compressionTab, notificationTab, logTab };

// Renders the widget into a PNG under the build folder, one folder per test and one file per
// state. The picture is there to be looked at; no check depends on it.
void saveScreenshot(QWidget& widget, const QString& test, const QString& state) {
    const QString folder = QStringLiteral(TOLVANE_BINARY_DIR "/screenshots/") + test;
    QDir().mkpath(folder);
    widget.grab().save(folder + QLatin1Char('/') + state + QStringLiteral(".png"));
}

// Runs the event loop between checks, because animations and timers advance only while events are
// processed. The condition is tested before the clock, so one that already holds returns true at
// once. After the timeout the result is false, which the caller turns into a test failure.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 30000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// A check box reacts to clicks on its indicator and text only.
void clickToggle(QCheckBox* toggle) {
    // Six pixels from the left edge at mid height lands on the indicator. Without a point
    // mouseClick aims at the centre of the widget, which can lie beyond the text when the layout
    // stretches the box.
    QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(6, toggle->height() / 2));
}

// Finds a widget by object name, which makes those names part of what the tests rely on. A missing
// one is reported by name with EXPECT, since the ASSERT macros cannot be used in a function that
// returns a value; the caller then gets null.
template <typename T>
T* child(const QWidget& root, const QString& name) {
    T* found = root.findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
}

// Knows a single installed program and keeps the paths it was asked to start. The arguments are
// ignored here, as the tests of the opener check them.
class RecordingLauncher final : public ProgramLauncher {
public:
    QStringList started;
    QString installed = QStringLiteral("xfce4-notifyd-config");
    QString findExecutable(const QString& name) override {
        return name == installed ? QStringLiteral("/usr/bin/") + name : QString();
    }
    bool startDetached(const QString& program, const QStringList& /*arguments*/) override {
        started.append(program);
        return true;
    }
};

class SettingsViewTest : public ::testing::Test {
protected:
    void SetUp() override { QSettings().clear(); }

    // Connects the view to the fixture's fakes by pointer, so a view must not outlive the fixture.
    // The memory reading is fixed at 16 GiB to make the compression tab independent of the
    // machine. Each call returns a fresh value, so a test can replace a field before building its
    // view.
    SettingsEnvironment environment() {
        SettingsEnvironment env;
        env.notificationCenter = &center;
        env.scheduler = &scheduler;
        env.launcher = &launcher;
        env.physicalMemory = [] { return std::uint64_t{17179869184}; };
        return env;
    }
    // Lists every stored key, so a test can prove that merely showing the window wrote nothing.
    static QStringList storedKeys() { return QSettings().allKeys(); }

    FakeNotificationCenter center;
    // Needs the center to exist first, hence the order of the members.
    app::NotificationScheduler scheduler{center};
    RecordingLauncher launcher;
};

TEST_F(SettingsViewTest, FiveTabsInAFixedFrameAndOpeningWritesNothing) {
    SettingsView view(environment());
    view.show();
    const QStringList titles = {QStringLiteral("表示"), QStringLiteral("アルゴリズム"), QStringLiteral("圧縮"),
                                QStringLiteral("通知"), QStringLiteral("ログ")};
    const QStringList shots = {QStringLiteral("display"), QStringLiteral("algorithm"), QStringLiteral("compression"),
                               QStringLiteral("notification"), QStringLiteral("log")};
    // Stops the test here on a mismatch, because the loop indexes the title and screenshot lists
    // by tab number.
    ASSERT_EQ(view.count(), titles.size());
    for (int i = 0; i < view.count(); ++i) {
        view.setCurrentIndex(i);
        // Lets pending layout and paint work finish before the size is checked and the picture
        // taken.
        QCoreApplication::processEvents();
        EXPECT_EQ(view.tabText(i), titles.at(i));
        // Checked on each tab, so a form that needs more room cannot make the window grow when it
        // is shown.
        EXPECT_EQ(view.size(), QSize(560, 420));
        EXPECT_NE(view.widget(i)->findChild<QGroupBox*>(), nullptr);  // its form, built on first show
        saveScreenshot(view, QStringLiteral("settings"), shots.at(i));
    }
    // Every form has been built by now, so this covers the defaults of all the tabs: they are
    // displayed without being stored. On failure the message names the keys.
    EXPECT_TRUE(storedKeys().isEmpty()) << storedKeys().join(u',').toStdString();
}

TEST_F(SettingsViewTest, DisplayChoiceIsStoredOnceAndUnknownTextStays) {
    {
        SettingsView view(environment());
        auto* remaining = child<QRadioButton>(view, QStringLiteral("remaining"));
        auto* reduction = child<QRadioButton>(view, QStringLiteral("reduction"));
        EXPECT_TRUE(remaining->isChecked());
        EXPECT_EQ(remaining->text(), QStringLiteral("オリジナル比（例: オリジナルの 25%）"));
        EXPECT_EQ(reduction->text(), QStringLiteral("削減率（例: 75% 削減）"));
        // The option is shown as chosen because it is the default, not because it was written.
        EXPECT_FALSE(QSettings().contains(QStringLiteral("ratioDisplayMode")));

        // The spy must exist before the click, as it records only signals sent after its
        // construction.
        QSignalSpy changes(&SettingsNotifier::instance(), &SettingsNotifier::changed);
        view.show();
        QTest::mouseClick(reduction, Qt::LeftButton);
        EXPECT_EQ(QSettings().value(QStringLiteral("ratioDisplayMode")).toString(), QStringLiteral("reduction"));
        // A click changes two radio buttons, one going on and the other off, yet it must store and
        // announce the setting only once. ASSERT protects the access to the first signal below.
        ASSERT_EQ(changes.count(), 1);
        EXPECT_EQ(changes.at(0).at(0).toString(), QStringLiteral("ratioDisplayMode"));
    }
    // Written after the first view is gone and without the notifier, like a value that was already
    // in the settings when the window opens.
    QSettings().setValue(QStringLiteral("ratioDisplayMode"), QStringLiteral("sideways"));
    SettingsView view(environment());
    view.show();
    auto* remaining = child<QRadioButton>(view, QStringLiteral("remaining"));
    EXPECT_TRUE(remaining->isChecked());
    // Unknown text is shown as the default option, but the stored text is left alone until the
    // user makes a choice.
    EXPECT_EQ(QSettings().value(QStringLiteral("ratioDisplayMode")).toString(), QStringLiteral("sideways"));
    // Choosing the option already shown stores it.
    QTest::mouseClick(remaining, Qt::LeftButton);
    EXPECT_EQ(QSettings().value(QStringLiteral("ratioDisplayMode")).toString(), QStringLiteral("remaining"));
}

TEST_F(SettingsViewTest, PlannedAlgorithmIsDimmedAndInert) {
    SettingsView view(environment());
    view.setCurrentIndex(algorithmTab);
    auto* planned = child<QWidget>(view, QStringLiteral("lzraven"));
    auto* current = child<QWidget>(view, QStringLiteral("lzfse"));
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(planned->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    EXPECT_DOUBLE_EQ(effect->opacity(), 0.6);
    EXPECT_EQ(current->graphicsEffect(), nullptr);
    // The attribute makes mouse events pass the row by, so clicking it has no effect; the reduced
    // opacity only changes how it looks.
    EXPECT_TRUE(planned->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(planned->findChild<QLabel*>(QStringLiteral("badge"))->text(), QStringLiteral("利用予定"));
    EXPECT_EQ(current->findChild<QLabel*>(QStringLiteral("badge"))->text(), QStringLiteral("使用中"));
}

TEST_F(SettingsViewTest, StatusCheckToggleStoresAndFadesTheNote) {
    SettingsView view(environment());
    view.setCurrentIndex(compressionTab);
    // isVisible is false for any widget whose window is not shown, so without this the visibility
    // checks below would mean nothing.
    view.show();
    auto* toggle = child<QCheckBox>(view, QStringLiteral("statusCheckEnabled"));
    auto* note = child<QLabel>(view, QStringLiteral("statusCheckOffNote"));
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_FALSE(note->isVisible());

    clickToggle(toggle);
    // Compared as text, since toString gives the same word for a stored boolean and a stored
    // string.
    EXPECT_EQ(QSettings().value(QStringLiteral("statusCheckEnabled")).toString(), QStringLiteral("false"));
    // The note becomes visible as the fade begins, so this holds before any event is processed;
    // only the opacity needs time.
    EXPECT_TRUE(note->isVisible());
    auto* opacity = qobject_cast<QGraphicsOpacityEffect*>(note->graphicsEffect());
    ASSERT_NE(opacity, nullptr);
    // Waiting for the full opacity also makes sure that the screenshot does not catch the note
    // half faded.
    EXPECT_TRUE(waitUntil([&] { return opacity->opacity() >= 1.0; }));
    saveScreenshot(view, QStringLiteral("settings"), QStringLiteral("compression-off-note"));

    clickToggle(toggle);
    EXPECT_EQ(QSettings().value(QStringLiteral("statusCheckEnabled")).toString(), QStringLiteral("true"));
    EXPECT_TRUE(note->isVisible());  // fading out
    // The note is hidden only when the fade-out has ended, so its visibility marks the end of the
    // animation and the opacity is then exactly zero.
    EXPECT_TRUE(waitUntil([&] { return !note->isVisible(); }));
    EXPECT_DOUBLE_EQ(opacity->opacity(), 0.0);
}

TEST_F(SettingsViewTest, StoredOffShowsTheNoteAtOnce) {
    // Stored as text to check that the check box goes through the same tolerant reading as the
    // rest of the application.
    QSettings().setValue(QStringLiteral("statusCheckEnabled"), QStringLiteral("0"));
    SettingsView view(environment());
    view.setCurrentIndex(compressionTab);
    view.show();
    EXPECT_FALSE(child<QCheckBox>(view, QStringLiteral("statusCheckEnabled"))->isChecked());
    // Checked without waiting: a note that belongs to the stored state must be there as soon as
    // the tab is.
    EXPECT_TRUE(child<QLabel>(view, QStringLiteral("statusCheckOffNote"))->isVisible());
}

TEST_F(SettingsViewTest, MemoryRowShowsTheLargestSignedValueForAHugeReading) {
    SettingsEnvironment env = environment();
    // Replaces only the memory reading, with a value beyond the signed range, to show that the row
    // uses the capped text.
    env.physicalMemory = [] { return std::numeric_limits<std::uint64_t>::max(); };
    SettingsView view(env);
    view.setCurrentIndex(compressionTab);
    EXPECT_EQ(child<QLabel>(view, QStringLiteral("physicalMemory"))->text(),
              QString::fromStdString(support::formatBytes(std::numeric_limits<std::int64_t>::max())));
}

TEST_F(SettingsViewTest, RetentionSteppers) {
    struct Case {
        const char* key;
        QVariant stored;  // invalid: nothing stored
        const char* button;
        QString shownBefore;
        QVariant storedAfter;  // invalid: nothing written
        QString shownAfter;
    };
    const char* days = "logRetentionDays";
    const char* count = "logRetentionMaxCount";
    // The rows follow a press from the stored value to the label and back to the settings. A count
    // of 0 going up gives 0 + 1000 = 1000, already within range, while 500 days going down gives
    // 499 and is cut to 365. Junk is shown as 90 and so steps to 91. At a bound, as with 365 going
    // up, nothing is written.
    const Case cases[] = {
        {days, {}, "minus", QStringLiteral("90 日"), 89, QStringLiteral("89 日")},
        {count, {}, "plus", QStringLiteral("10000 件"), 11000, QStringLiteral("11000 件")},
        {count, {}, "minus", QStringLiteral("10000 件"), 9000, QStringLiteral("9000 件")},
        {days, 1, "minus", QStringLiteral("1 日"), {}, QStringLiteral("1 日")},
        {days, 365, "plus", QStringLiteral("365 日"), {}, QStringLiteral("365 日")},
        {count, 99100, "plus", QStringLiteral("99100 件"), 100000, QStringLiteral("100000 件")},
        {count, 1000, "minus", QStringLiteral("1000 件"), 100, QStringLiteral("100 件")},
        {count, 100, "plus", QStringLiteral("100 件"), 1100, QStringLiteral("1100 件")},
        {days, 500, "minus", QStringLiteral("500 日"), 365, QStringLiteral("365 日")},
        {days, 500, "plus", QStringLiteral("500 日"), {}, QStringLiteral("500 日")},
        {count, 0, "plus", QStringLiteral("0 件"), 1000, QStringLiteral("1000 件")},
        {days, QStringLiteral("junk"), "plus", QStringLiteral("90 日"), 91, QStringLiteral("91 日")},
    };
    for (const Case& c : cases) {
        const QString key = QString::fromLatin1(c.key);
        // Names the key, the stored value and the button in every failure message, since all rows
        // share the same checks.
        SCOPED_TRACE(key.toStdString() + " " + c.stored.toString().toStdString() + " " + c.button);
        // SetUp runs once per test and not per row, so the value left by the previous row has to
        // be removed here.
        QSettings().clear();
        if (c.stored.isValid()) {
            QSettings().setValue(key, c.stored);
        }
        // Taken before the view is built, so a write made while building or showing it would be
        // noticed.
        const QStringList keysBefore = storedKeys();
        SettingsView view(environment());
        view.setCurrentIndex(logTab);
        view.show();
        // The label and the two buttons are named after the settings key, with .value, .minus or
        // .plus added.
        auto* value = child<QLabel>(view, key + QStringLiteral(".value"));
        EXPECT_EQ(value->text(), c.shownBefore);
        EXPECT_EQ(storedKeys(), keysBefore);  // showing writes nothing

        QTest::mouseClick(child<QToolButton>(view, key + QLatin1Char('.') + QLatin1String(c.button)), Qt::LeftButton);
        EXPECT_EQ(value->text(), c.shownAfter);
        if (c.storedAfter.isValid()) {
            EXPECT_EQ(QSettings().value(key).toLongLong(), c.storedAfter.toLongLong());
        } else {
            // Here the press must leave the setting as it was, even when it lies outside the
            // range, as 500 does.
            EXPECT_EQ(QSettings().value(key), c.stored);
        }
    }
}

TEST_F(SettingsViewTest, DeniedPermissionShowsTheExplanationAndOpensSettings) {
    center.status = AuthorizationStatus::denied;
    SettingsView view(environment());
    // Selected before the window is shown, to separate building the tab from its coming on screen;
    // only the latter reads the permission.
    view.setCurrentIndex(notificationTab);
    auto* status = child<QLabel>(view, QStringLiteral("authorizationStatus"));
    EXPECT_EQ(status->text(), QStringLiteral("未確認"));  // until it comes on screen
    view.show();
    // No event loop runs in between: the status is read and the label updated during show itself.
    EXPECT_EQ(status->text(), QStringLiteral("拒否"));
    auto* explanation = child<QLabel>(view, QStringLiteral("deniedExplanation"));
    auto* button = child<QPushButton>(view, QStringLiteral("openNotificationSettings"));
    EXPECT_TRUE(explanation->isVisible());
    EXPECT_EQ(explanation->text(),
              QStringLiteral("通知が拒否されています。システム設定 > 通知 > Brisma で許可してください。"));
    EXPECT_TRUE(button->isVisible());
    saveScreenshot(view, QStringLiteral("settings"), QStringLiteral("notification-denied"));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(launcher.started, QStringList{QStringLiteral("/usr/bin/xfce4-notifyd-config")});
    // A successful start must not raise the alert, which the next part of the test looks for in
    // the same way.
    EXPECT_EQ(view.findChild<QMessageBox*>(), nullptr);

    // Without any known settings program the button says so.
    launcher.installed.clear();
    QTest::mouseClick(button, Qt::LeftButton);
    // The alert is found as a child of the view. That this line is reached at all shows the click
    // did not block in a modal loop until the box was closed.
    auto* alert = view.findChild<QMessageBox*>();
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->text(), QStringLiteral("システム設定を開けませんでした: 通知の設定を開くプログラム（gnome-control-center / "
                                            "systemsettings / xfce4-notifyd-config）が見つかりません。"));
    saveScreenshot(view, QStringLiteral("settings"), QStringLiteral("no-settings-program"));
    alert->close();
}

TEST_F(SettingsViewTest, ReminderToggleAsksOnceAndTheRowFollowsTheAnswer) {
    // Stored as off because a missing key counts as on, and the first click below is meant to turn
    // the reminder on.
    QSettings().setValue(QStringLiteral("weeklyReminderEnabled"), false);
    // With a count of zero the switch would neither ask for permission nor schedule anything.
    QSettings().setValue(QStringLiteral("registeredItemCountCache"), 3);
    center.grants = true;
    SettingsView view(environment());
    view.setCurrentIndex(notificationTab);
    view.show();
    auto* toggle = child<QCheckBox>(view, QStringLiteral("weeklyReminderEnabled"));
    auto* status = child<QLabel>(view, QStringLiteral("authorizationStatus"));
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(center.authorizationRequests, 0);  // coming on screen only reads the state
    // One click runs the whole chain before it returns: the setting is stored, the fake answers
    // the request, the reminder is scheduled and the row shows the new permission.
    clickToggle(toggle);
    EXPECT_EQ(QSettings().value(QStringLiteral("weeklyReminderEnabled")).toString(), QStringLiteral("true"));
    EXPECT_EQ(center.authorizationRequests, 1);
    EXPECT_EQ(status->text(), QStringLiteral("許可済み"));
    EXPECT_EQ(center.pending.size(), 1U);
    // The button belongs to the denied case and stays hidden once permission is granted.
    EXPECT_FALSE(child<QPushButton>(view, QStringLiteral("openNotificationSettings"))->isVisible());

    // Turning it off removes the pending reminder, and the permission is not asked for a second
    // time.
    clickToggle(toggle);
    EXPECT_TRUE(center.pending.empty());
    EXPECT_EQ(center.authorizationRequests, 1);
}

TEST_F(SettingsViewTest, PermissionIsReadAgainWhenTheTabComesBack) {
    SettingsView view(environment());
    view.show();
    view.setCurrentIndex(notificationTab);
    auto* status = child<QLabel>(view, QStringLiteral("authorizationStatus"));
    EXPECT_EQ(status->text(), QStringLiteral("未確認"));
    view.setCurrentIndex(displayTab);
    // Changed while the tab is hidden, as when the user grants permission in the system settings.
    // Nothing tells the view about it, so the label is right only because coming back on screen
    // reads the state again.
    center.status = AuthorizationStatus::authorized;
    view.setCurrentIndex(notificationTab);
    EXPECT_EQ(status->text(), QStringLiteral("許可済み"));
}

TEST_F(SettingsViewTest, ChangesMadeElsewhereShowAtOnceWithoutWritingBack) {
    SettingsView view(environment());
    view.show();
    // Forms are built when first shown, so each tab is visited once to bring its widgets into
    // existence. The algorithm tab is left out because none of the changed settings is displayed
    // there.
    for (const int tab : {displayTab, compressionTab, notificationTab, logTab}) {
        view.setCurrentIndex(tab);
    }
    SettingsNotifier& notifier = SettingsNotifier::instance();
    QSignalSpy changes(&notifier, &SettingsNotifier::changed);
    // Goes through the notifier and not plain QSettings, because its signal is what makes the open
    // tabs update.
    notifier.setValue(QStringLiteral("ratioDisplayMode"), QStringLiteral("reduction"));
    notifier.setValue(QStringLiteral("statusCheckEnabled"), false);
    notifier.setValue(QStringLiteral("weeklyReminderEnabled"), false);
    notifier.setValue(QStringLiteral("logRetentionDays"), 30);
    EXPECT_TRUE(child<QRadioButton>(view, QStringLiteral("reduction"))->isChecked());
    EXPECT_FALSE(child<QCheckBox>(view, QStringLiteral("statusCheckEnabled"))->isChecked());
    // Updating this box must not count as a click by the user, or the tab would store the value
    // again.
    EXPECT_FALSE(child<QCheckBox>(view, QStringLiteral("weeklyReminderEnabled"))->isChecked());
    EXPECT_EQ(child<QLabel>(view, QStringLiteral("logRetentionDays.value"))->text(), QStringLiteral("30 日"));
    // One signal for each of the four calls above; a tab that wrote its new state back would add
    // to the count.
    EXPECT_EQ(changes.count(), 4);  // the tabs only showed the changes
}

}  // namespace
}  // namespace tolvane::views
