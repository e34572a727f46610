// The registration flow as the user meets it in a main window: drops, the
// folder and cloud sheets, the error alert; and the command routing.

#include "operations/OperationController.h"
#include "registration/Errors.h"
#include "support/ScratchDirectory.h"
#include "views/main/CloudFolderWarningSheet.h"
#include "views/main/CommandTargets.h"
#include "views/main/ContentView.h"
#include "views/main/WindowMode.h"
#include "views/main/FolderRegistrationSheet.h"
#include "views/main/GuidanceBar.h"
#include "scanning/FileStatusCache.h"
#include "views/main/MainWindow.h"
#include "views/main/RegistrationPresenter.h"
#include "views/main/RegistrationTexts.h"
#include "views/main/TolvaneApplication.h"
#include "views/main/WindowAlerts.h"
#include "views/shared/FileRevealer.h"
#include "views/shared/SharedLabels.h"
#include "views/main/ContentViewModel.h"
#include "views/support/Screenshot.h"
#include "views/support/EventWait.h"

#include <QCheckBox>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QSettings>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <optional>
#include <mutex>

namespace tolvane::views {
namespace {

using registration::PlaceRequest;
using registration::RegistrationOutcome;

// For results that come from a worker thread, where a fixed number of event rounds would prove
// nothing. Callers wrap it in ASSERT_TRUE, because the checks that follow read state that exists
// only once the condition holds.
bool processUntil(const std::function<bool()>& done) {
    return testing::waitFor(done, 30000);
}

// Drains what the last action posted on the GUI thread. DeferredDelete is sent by name because a
// plain processEvents() outside a running event loop leaves deleteLater() objects alive, and
// checks for a closed sheet or alert would then see the old one. Five rounds let a handler post
// further events and have those handled too. It does not wait for other threads; use
// processUntil() for them.
void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

// Reads the label Qt draws, found by the object name QMessageBox gives it, so the checks cover
// what is on screen. Qt creates that label only when an informative text is set; without one the
// result is an empty string.
QString informativeText(QMessageBox* box) {
    auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    return label != nullptr ? label->text() : QString();
}

// Keeps one entry per reveal() call, so one call with two paths can be told from two calls with
// one path each.
class FakeRevealer final : public FileRevealer {
public:
    void reveal(const std::vector<std::filesystem::path>& paths) override { revealed.push_back(paths); }
    void open(const std::vector<std::filesystem::path>&) override {}
    std::vector<std::vector<std::filesystem::path>> revealed;
};

// A counter that answers once released; the switch decides the figure.
struct GatedCounter {
    // Guards `released` between the test on the GUI thread and a counter waiting on a worker.
    std::mutex mutex;
    // The _any variant is needed for the wait that takes a stop token; std::condition_variable has
    // no such overload.
    std::condition_variable_any wake;
    // Open by default, so a test that does not care about timing gets its count without calling
    // release().
    bool released = true;
    bool fails = false;
    // Raised before the wait, so a test can tell that a count has begun while it is still held at
    // the gate. Atomic because the test reads it without the lock.
    std::atomic<int> calls = 0;
    // The returned function captures `this`, so the counter has to outlive each view that uses it.
    // Here it is a fixture member and the views are locals of the test bodies, which go first.
    FolderCount function() {
        return [this](const std::filesystem::path&, bool recursive, std::stop_token stop) -> std::int64_t {
            ++calls;
            std::unique_lock lock(mutex);
            // Returns when the gate opens or when a stop is requested; the token wakes the wait by
            // itself, without a notify.
            wake.wait(lock, stop, [this] { return released; });
            // Looked at before the result is chosen, so a stopped count throws even if the gate
            // opened at the same moment, and its figure cannot be taken for that of the newer
            // count.
            if (stop.stop_requested()) {
                throw registration::OperationCancelled();
            }
            if (fails) {
                throw registration::FolderFileCounterError(registration::FolderFileCounterError::Kind::notFound,
                                                           "/gone");
            }
            // Two different figures show which switch setting a count ran with: 1234 with
            // subfolders, 12 without.
            return recursive ? 1234 : 12;
        };
    }
    // Passing false closes the gate for counts that start later; passing true lets the waiting
    // ones through. The lock ends before the notify, so a woken counter does not run straight into
    // a held mutex.
    void release(bool value) {
        {
            std::lock_guard lock(mutex);
            released = value;
        }
        wake.notify_all();
    }
};

class RegistrationWindowTest : public ::testing::Test {
protected:
    RegistrationWindowTest() {
        std::filesystem::create_directories(scratch / "Photos");
        std::filesystem::create_directories(scratch / "Music");
        std::filesystem::create_directories(scratch / "home" / "Dropbox" / "Shared");
        touch(scratch / "a.txt");
        touch(scratch / "home" / "Dropbox" / "report.pdf");
        // HOME belongs to the whole process, so the old value is kept for the destructor. The
        // replacement contains a Dropbox folder for the cloud test, and it has to be in place
        // before a view is built.
        const char* home = std::getenv("HOME");
        m_home = home != nullptr ? home : "";
        ::setenv("HOME", (scratch / "home").c_str(), 1);
    }
    ~RegistrationWindowTest() override { ::setenv("HOME", m_home.c_str(), 1); }

    // Leaves a file of one byte, replacing what was there. The parent directory has to exist
    // already, since a stream does not create it.
    static void touch(const std::filesystem::path& path) { std::ofstream(path) << "x"; }

    // The lambdas capture the fixture, so a view built from this environment must end before the
    // fixture does. A test may replace single members of the returned value before handing it to
    // the view.
    ContentEnvironment environment() {
        ContentEnvironment env;
        env.statusCache = &cache;
        env.runs = machineRunServices();
        // Answers with an empty list, not with nullopt, whatever has been registered meanwhile.
        // The window therefore stays without places, which the compress-all case in the command
        // test needs.
        env.registeredItemNames = [this] {
            ++reloads;
            return std::optional<std::vector<std::string>>(std::vector<std::string>{});
        };
        env.registerPlaces = [this](std::span<const PlaceRequest> places) {
            std::vector<RegistrationOutcome> outcomes;
            for (const PlaceRequest& place : places) {
                // Recorded before the outcome is chosen, so registeredPlaces holds attempts:
                // duplicates and failed registrations are counted in it as well.
                registeredPlaces.push_back(place);
                if (failure) {
                    outcomes.emplace_back(registration::RegistrationFailed{failure});
                } else if (place.url == scratch / "a.txt" && registeredPlaces.size() > 1) {
                    // The first attempt of a test on a.txt finds a size of 1 and registers; a
                    // second one finds 2 and becomes a duplicate.
                    outcomes.emplace_back(registration::SkipDuplicate{place.url});
                } else {
                    outcomes.emplace_back(registration::WillRegister{place.url, place.kind, place.includeSubfolders});
                }
            }
            return outcomes;
        };
        env.countFiles = counter.function();
        env.revealer = revealer;
        // A path where nothing exists keeps the former-name notice from opening over the windows
        // under test.
        env.legacyCopy = scratch / "no-old-copy";
        return env;
    }

    // Encodes the raw bytes of the path and leaves the slashes alone. A name with the single byte
    // E9 becomes %E9, and a space becomes %20. Going through QString first would already have
    // replaced bytes that are not UTF-8.
    static QByteArray fileUrl(const std::filesystem::path& path) {
        return "file://" + QByteArray::fromStdString(path.native()).toPercentEncoding("/");
    }

    // Drops `urls` on the view as a "text/uri-list"; returns whether accepted.
    static bool drop(ContentView& view, const QList<QByteArray>& urls) {
        QMimeData mime;
        QByteArray list;
        for (const QByteArray& url : urls) {
            // text/uri-list ends each entry with CR LF. The list is set as raw data, so a test
            // decides the exact bytes the view has to parse.
            list += url + "\r\n";
        }
        mime.setData(QStringLiteral("text/uri-list"), list);
        // Qt delivers a drop to the widget that accepted the drag's entry.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &enter);
        if (!enter.isAccepted()) {
            return false;
        }
        QDropEvent event(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // Cleared first, so a true result can only come from the view's own handling of the drop.
        event.setAccepted(false);
        QCoreApplication::sendEvent(&view, &event);
        // Sheets and alerts that the drop leads to are looked up by callers straight after this
        // function returns, so posted work is finished here.
        settle();
        return event.isAccepted();
    }

    // Declared first, so the directory exists before the constructor fills it and goes after the
    // other members.
    testsupport::ScratchDirectory scratch;
    scanning::FileStatusCache cache;
    std::vector<PlaceRequest> registeredPlaces;
    // While this is set, each place handed to registerPlaces fails with it; resetting it to null
    // makes registration work again.
    std::exception_ptr failure;
    GatedCounter counter;
    std::shared_ptr<FakeRevealer> revealer = std::make_shared<FakeRevealer>();
    int reloads = 0;

private:
    std::string m_home;
};

// The steps share one view and one growing record, so their order matters. registeredPlaces holds
// 1 entry after the first file, 2 after the duplicate, still 2 after the http URL, 3 after the odd
// name and 4 after Music.
TEST_F(RegistrationWindowTest, DropsRouteEachPlace) {
    ContentView view(environment());
    view.resize(900, 600);
    view.show();
    settle();
    RegistrationPresenter* presenter = view.registration();
    testsupport::saveScreenshot(&view, QStringLiteral("RegistrationWindow"), QStringLiteral("window-no-places"));
    view.resize(900, 600);

    // A file registers at once; the list is read again.
    const int reloadsBefore = reloads;
    EXPECT_TRUE(drop(view, {fileUrl(scratch / "a.txt")}));
    ASSERT_EQ(registeredPlaces.size(), 1u);
    EXPECT_EQ(registeredPlaces[0], (PlaceRequest{scratch / "a.txt", registration::ItemKind::file, false}));
    // Compared with the value before the drop, because showing the view may read the list as well;
    // the exact number of reads is left open.
    EXPECT_GT(reloads, reloadsBefore);
    EXPECT_EQ(presenter->shownSheet(), nullptr);

    // A duplicate: nothing is shown.
    EXPECT_TRUE(drop(view, {fileUrl(scratch / "a.txt")}));
    EXPECT_EQ(presenter->shownSheet(), nullptr);
    EXPECT_EQ(view.alerts()->errorAlert(), nullptr);

    // An http URL is left out; the drop is still accepted.
    EXPECT_TRUE(drop(view, {"http://example.com/a.txt"}));
    // Two although only one file was registered, since the duplicate attempt is on record too.
    EXPECT_EQ(registeredPlaces.size(), 2u);
    EXPECT_EQ(view.alerts()->errorAlert(), nullptr);

    // A name that is not UTF-8 registers with its bytes.
    const std::filesystem::path odd = scratch / std::string("caf\xE9.txt");
    // The byte E9 followed by a dot is not a valid UTF-8 sequence, so a path that went through
    // QString on its way would come back as another name and fail the comparison below.
    touch(odd);
    EXPECT_TRUE(drop(view, {fileUrl(odd)}));
    ASSERT_EQ(registeredPlaces.size(), 3u);
    EXPECT_EQ(registeredPlaces.back().url, odd);

    // Two folders: two sheets, one after the other, in drop order.
    EXPECT_TRUE(drop(view, {fileUrl(scratch / "Photos"), fileUrl(scratch / "Music")}));
    // The cast gives null for a sheet of another kind, so the assertion checks the type as well as
    // the presence.
    auto* first = qobject_cast<FolderRegistrationSheet*>(presenter->shownSheet());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->model()->folderURL(), scratch / "Photos");
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(first->isModal());
    // The count arrives from a worker, and the screenshot is meant to show the figure.
    ASSERT_TRUE(processUntil([&] { return !first->model()->isCounting(); }));
    testsupport::saveScreenshot(first, QStringLiteral("RegistrationWindow"), QStringLiteral("folder-sheet-counted"));
    // Escape leaves Photos unregistered and makes room for the next sheet. `first` is not used
    // after this, as the closed sheet may have been deleted.
    QTest::keyClick(first, Qt::Key_Escape);
    settle();
    auto* second = qobject_cast<FolderRegistrationSheet*>(presenter->shownSheet());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->model()->folderURL(), scratch / "Music");
    // Return is "登録".
    QTest::keyClick(second, Qt::Key_Return);
    settle();
    EXPECT_EQ(presenter->shownSheet(), nullptr);
    // The last field is true because the subfolder switch starts on and nothing here turned it
    // off.
    EXPECT_EQ(registeredPlaces.back(), (PlaceRequest{scratch / "Music", registration::ItemKind::folder, true}));
    EXPECT_EQ(registeredPlaces.size(), 4u);

    // Two missing paths: one alert, both lines, plain text.
    EXPECT_TRUE(drop(view, {fileUrl(scratch / "gone <b>1</b>"), fileUrl(scratch / "写真 2")}));
    QMessageBox* alert = view.alerts()->errorAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), QStringLiteral("エラー"));
    // The first name contains markup on purpose. The expected text has the tags literally, in drop
    // order, with a single line break between the two messages.
    EXPECT_EQ(informativeText(alert),
              missingPathText(scratch / "gone <b>1</b>") + QStringLiteral("\n") + missingPathText(scratch / "写真 2"));
    // With Qt's automatic format detection, the tags in the file name could be taken as rich text
    // and vanish from the message.
    EXPECT_EQ(alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))->textFormat(), Qt::PlainText);
    testsupport::saveScreenshot(alert, QStringLiteral("RegistrationWindow"), QStringLiteral("error-two-missing"));
    // A later failure joins the open alert after a blank line.
    EXPECT_TRUE(drop(view, {fileUrl(scratch / "gone 3")}));
    // The same pointer, so the new message went into the open alert and no second box was stacked
    // on it.
    EXPECT_EQ(view.alerts()->errorAlert(), alert);
    EXPECT_TRUE(informativeText(alert).endsWith(QStringLiteral("\n\n") + missingPathText(scratch / "gone 3")));
    // button(Ok) is null when the alert carries a custom button in place of the standard one; the
    // first button is then clicked.
    alert->button(QMessageBox::Ok) != nullptr ? alert->button(QMessageBox::Ok)->click()
                                              : alert->buttons().front()->click();
    settle();
    EXPECT_EQ(view.alerts()->errorAlert(), nullptr);
    // Dismissing the alert has to clear the controller's message too, not just close the box.
    EXPECT_TRUE(view.operationController()->errorMessage().isEmpty());
}

// Places wait in one queue and each passes its own warning. The file registers straight from its
// warning, while the folder goes on to its sheet, so the record grows from 0 to 1 and stays there
// when the folder's sheet is cancelled.
TEST_F(RegistrationWindowTest, CloudPlacesAreWarnedAboutBeforeAnythingElse) {
    ContentView view(environment());
    view.show();
    settle();
    RegistrationPresenter* presenter = view.registration();
    const auto dropbox = scratch / "home" / "Dropbox";
    EXPECT_TRUE(drop(view, {fileUrl(dropbox / "report.pdf"), fileUrl(dropbox / "Shared")}));
    EXPECT_TRUE(registeredPlaces.empty());

    auto* warning = qobject_cast<CloudFolderWarningSheet*>(presenter->shownSheet());
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->titleText(), QStringLiteral("Dropbox 配下を登録しようとしています"));
    // Asserted, not just expected, because the next lines index into the list.
    ASSERT_EQ(warning->pointLabels().size(), 3);
    // These labels show fixed wording with bold parts, so they need rich text, unlike the alert
    // and error labels, which may carry file names or system messages.
    EXPECT_EQ(warning->pointLabels()[0]->textFormat(), Qt::RichText);
    EXPECT_TRUE(warning->pointLabels()[0]->text().contains(QStringLiteral("<b>非圧縮</b>")));
    testsupport::saveScreenshot(warning, QStringLiteral("RegistrationWindow"), QStringLiteral("cloud-warning"));
    // "それでも登録" (Return) registers the file without a sheet.
    QTest::keyClick(warning, Qt::Key_Return);
    settle();
    ASSERT_EQ(registeredPlaces.size(), 1u);
    EXPECT_EQ(registeredPlaces[0].url, dropbox / "report.pdf");

    // The folder's warning next; "それでも登録" opens its sheet.
    warning = qobject_cast<CloudFolderWarningSheet*>(presenter->shownSheet());
    ASSERT_NE(warning, nullptr);
    warning->continueButton()->click();
    settle();
    auto* sheet = qobject_cast<FolderRegistrationSheet*>(presenter->shownSheet());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->model()->folderURL(), dropbox / "Shared");
    sheet->cancelButton()->click();
    settle();
    EXPECT_EQ(presenter->shownSheet(), nullptr);
    // Accepting the warning is not enough for a folder: cancelling the sheet behind it leaves the
    // record at the one file.
    EXPECT_EQ(registeredPlaces.size(), 1u);

    // Escape on a warning registers nothing.
    EXPECT_TRUE(drop(view, {fileUrl(dropbox / "report.pdf")}));
    warning = qobject_cast<CloudFolderWarningSheet*>(presenter->shownSheet());
    ASSERT_NE(warning, nullptr);
    QTest::keyClick(warning, Qt::Key_Escape);
    settle();
    EXPECT_EQ(presenter->shownSheet(), nullptr);
    EXPECT_EQ(registeredPlaces.size(), 1u);
}

TEST_F(RegistrationWindowTest, FolderSheetCountsOffTheGuiThreadAndKeepsItsFailures) {
    // Closed before the view exists, so the count the sheet starts on opening is held and the
    // counting state can be examined.
    counter.release(false);
    ContentView view(environment());
    view.show();
    settle();
    EXPECT_TRUE(drop(view, {fileUrl(scratch / "Photos")}));
    auto* sheet = qobject_cast<FolderRegistrationSheet*>(view.registration()->shownSheet());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->width(), 420);
    EXPECT_TRUE(sheet->countIndicator()->isVisible());
    testsupport::saveScreenshot(sheet, QStringLiteral("RegistrationWindow"), QStringLiteral("folder-sheet-counting"));

    // Toggling mid-count starts a new count; the stopped one reports nothing.
    ASSERT_TRUE(processUntil([&] { return counter.calls == 1; }));
    sheet->subfolderSwitch()->click();
    ASSERT_TRUE(processUntil([&] { return counter.calls == 2; }));
    // Gives the stopped count time to deliver something, so that the missing error line is a real
    // result and not just an early look.
    settle();
    EXPECT_FALSE(sheet->errorLabel()->isVisible());
    EXPECT_TRUE(sheet->model()->isCounting());
    counter.release(true);
    ASSERT_TRUE(processUntil([&] { return !sheet->model()->isCounting(); }));
    // The switch began on, and the click above turned it off, so the surviving count is the one
    // without subfolders: 12, not 1234.
    EXPECT_EQ(sheet->countLabel()->text(), QStringLiteral("12"));
    EXPECT_FALSE(sheet->errorLabel()->isVisible());

    // A failing count: "—" and the red line; "登録" still works.
    counter.fails = true;
    // The second click turns the switch on again and starts a fresh count. The gate is still open,
    // so this count fails at once instead of waiting.
    sheet->subfolderSwitch()->click();
    ASSERT_TRUE(processUntil([&] { return !sheet->model()->isCounting(); }));
    EXPECT_EQ(sheet->countLabel()->text(), QStringLiteral("—"));
    EXPECT_TRUE(sheet->errorLabel()->isVisible());
    EXPECT_TRUE(sheet->errorLabel()->text().startsWith(QStringLiteral("件数取得に失敗: ")));
    testsupport::saveScreenshot(sheet, QStringLiteral("RegistrationWindow"),
                                QStringLiteral("folder-sheet-count-failed"));

    // A failing registration keeps the sheet open with its settings.
    failure = std::make_exception_ptr(
        registration::BookmarkError(registration::BookmarkError::Kind::creationFailed, "<b>denied</b>"));
    sheet->registerButton()->click();
    settle();
    EXPECT_EQ(view.registration()->shownSheet(), sheet);
    EXPECT_EQ(sheet->errorLabel()->text(), folderRegistrationFailedText(failure));
    // The message carries tags on purpose; plain text keeps them visible as written.
    EXPECT_EQ(sheet->errorLabel()->textFormat(), Qt::PlainText);
    // On again after two clicks, and the failed registration has not reset it.
    EXPECT_TRUE(sheet->subfolderSwitch()->isChecked());
    testsupport::saveScreenshot(sheet, QStringLiteral("RegistrationWindow"),
                                QStringLiteral("folder-sheet-register-failed"));
    failure = nullptr;
    QTest::keyClick(sheet, Qt::Key_Return);
    settle();
    EXPECT_EQ(view.registration()->shownSheet(), nullptr);
    // The failed attempt is on record as well, so the last entry is compared and not the number of
    // entries.
    EXPECT_EQ(registeredPlaces.back(), (PlaceRequest{scratch / "Photos", registration::ItemKind::folder, true}));
}

TEST_F(RegistrationWindowTest, OpenPanelTakesFilesAndFoldersTogether) {
    ContentView view(environment());
    view.show();
    settle();
    view.registration()->openAddPanel();
    QFileDialog* panel = view.registration()->addPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("登録するファイル / フォルダを選択"));
    EXPECT_EQ(panel->labelText(QFileDialog::Accept), QStringLiteral("選択"));
    // The test below finds the name field as a child widget, which the platform's own dialog would
    // not offer.
    EXPECT_TRUE(panel->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_TRUE(panel->isModal());

    // Cancelling changes nothing.
    panel->reject();
    settle();
    EXPECT_TRUE(registeredPlaces.empty());
    EXPECT_EQ(view.registration()->shownSheet(), nullptr);
}

// QFileDialog by itself answers Return on a directory's path by moving into that directory and
// staying open. The panel has to close here and pass the folder on to its sheet.
TEST_F(RegistrationWindowTest, AFolderTypedInThePanelIsChosenWithReturn) {
    ContentView view(environment());
    view.show();
    settle();
    view.registration()->openAddPanel();
    QFileDialog* panel = view.registration()->addPanel();
    ASSERT_NE(panel, nullptr);
    panel->setDirectory(QString::fromStdString(scratch.path().native()));
    settle();
    // The object name Qt's own dialog gives its file name field.
    auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setFocus();
    QTest::keyClicks(name, QString::fromStdString((scratch / "Music").native()));
    QTest::keyClick(name, Qt::Key_Return);
    settle();
    // The message after << is evaluated only on failure, when the panel still exists; it then
    // shows which directory the dialog moved into.
    EXPECT_EQ(view.registration()->addPanel(), nullptr) << panel->directory().absolutePath().toStdString();
    auto* sheet = qobject_cast<FolderRegistrationSheet*>(view.registration()->shownSheet());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowTitle(), folderSheetTitle(scratch / "Music"));
}

TEST_F(RegistrationWindowTest, EachCommandReachesItsAction) {
    std::map<std::string, int> opened;
    ContentEnvironment env = environment();
    env.openLogWindow = [&] { ++opened["log"]; };
    std::optional<AIAskTarget> asked;
    // Returns a real window-modal sheet, because the view has to keep track of it and notice its
    // closing, which the end of this test relies on.
    env.openAskAI = [&asked](QWidget* parent, const AIAskTarget& target) -> QDialog* {
        asked = target;
        auto* sheet = new QDialog(parent);
        sheet->setWindowModality(Qt::WindowModal);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->open();
        return sheet;
    };
    for (const char* name : {"about", "storage", "wizard", "search"}) {
        // Copied into each factory, so every one counts under its own name after the loop has
        // moved on.
        const std::string key = name;
        auto factory = [&opened, key](QWidget* parent) -> QDialog* {
            // EXPECT works in a lambda that returns a value; ASSERT would not compile there, as it
            // returns without one.
            EXPECT_NE(parent, nullptr);
            ++opened[key];
            return nullptr;
        };
        if (key == "about")
            env.openAbout = factory;
        if (key == "storage")
            env.openStorageStatus = factory;
        if (key == "wizard")
            env.openWizard = factory;
        if (key == "search")
            env.openSearch = factory;
    }
    // Set before the view is built, so a first-launch About cannot add to opened["about"], which
    // has to be exactly 1.
    QSettings().setValue(QStringLiteral("hasShownFirstLaunchAbout"), true);
    ContentView view(std::move(env));
    view.show();
    settle();
    // postCommand() below names no window, so the view is made the target beforehand.
    CommandTargets::instance().touch(&view);

    using app::Command;
    struct Case {
        Command command;
        std::function<bool()> effect;
    };
    const auto cacheVersionAtStart = cache.version();
    // Each effect runs after its command has been handled. opened[...] yields 0 for a key that was
    // never counted, so a command that did not arrive fails its check instead of throwing.
    const Case cases[] = {
        {Command::openAddPanel, [&] { return view.registration()->addPanel() != nullptr; }},
        {Command::openWizard, [&] { return opened["wizard"] == 1; }},
        {Command::openSearch, [&] { return opened["search"] == 1; }},
        {Command::refreshAll, [&] { return cache.version() > cacheVersionAtStart; }},
        {Command::openStorageStatus, [&] { return opened["storage"] == 1; }},
        {Command::openLogScreen, [&] { return opened["log"] == 1; }},
        {Command::openAbout, [&] { return opened["about"] == 1; }},
        // An empty selection finds no targets: nothing starts, nothing asks.
        {Command::compressSelection, [&] { return !view.operationController()->operationProgress(); }},
        {Command::decompressSelection, [&] { return !view.operationController()->pendingLargeOp(); }},
        // No places yet: the guidance bar explains why compress-all cannot run.
        {Command::compressAll, [&] { return view.guidanceBar()->unavailableAlert() != nullptr; }},
        {Command::runSelfCheck, [&] { return view.gateModel() == nullptr; }},
    };
    QSignalSpy handled(&view, &ContentView::commandHandled);
    for (const Case& c : cases) {
        app::postCommand(c.command);
        settle();
        EXPECT_TRUE(c.effect()) << app::commandName(c.command);
        // last() on an empty list is not allowed, so the loop stops here if no command was
        // reported.
        ASSERT_FALSE(handled.isEmpty());
        EXPECT_EQ(handled.last().at(0).value<Command>(), c.command);
        // The panel is modal and would stay in front of the commands that follow.
        if (c.command == Command::openAddPanel) {
            view.registration()->addPanel()->reject();
            settle();
        }
    }
    // One signal for each of the eleven cases, so no command was handled twice.
    EXPECT_EQ(handled.size(), 11);

    // A language-model question opens its sheet about that file; closing it
    // ends the question.
    const AIAskTarget target{QUuid::createUuid(), scratch / "a.txt"};
    view.model()->setAskAITarget(target);
    // Read without settle(): the sheet has to exist as soon as the target is set.
    QDialog* sheet = view.askAISheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(asked, target);
    QTest::keyClick(sheet, Qt::Key_Escape);
    settle();
    EXPECT_FALSE(view.model()->askAITarget());
}

// The notice depends on two facts together: a file exists at the old path, and the running program
// is not that file. The middle case has the old copy too but stays silent, because it is the one
// running.
TEST_F(RegistrationWindowTest, FormerNameNotice) {
    struct Case {
        const char* name;
        bool oldCopyExists;
        bool runningFromOldPath;
        bool shown;
    };
    const Case cases[] = {
        {"old copy present", true, false, true},
        {"running from the old path", true, true, false},
        {"old copy absent", false, false, false},
    };
    const auto old = scratch / "bin" / "tolvane";
    std::filesystem::create_directories(old.parent_path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left; remove() on a missing file is no error.
        std::filesystem::remove(old);
        if (c.oldCopyExists) {
            touch(old);  // a plain file counts
        }
        ContentEnvironment env = environment();
        env.legacyCopy = old;
        env.runningProgram = c.runningFromOldPath ? old : scratch / "bin" / "brisma";
        ContentView view(std::move(env));
        view.show();
        settle();
        EXPECT_EQ(view.legacyNotice() != nullptr, c.shown);
        if (!view.legacyNotice()) {
            continue;
        }
        QMessageBox* notice = view.legacyNotice();
        EXPECT_EQ(notice->text(), QStringLiteral("名前が Brisma に変わりました"));
        EXPECT_TRUE(notice->informativeText().startsWith(
            QStringLiteral("古い Tolvane が「アプリケーション」フォルダに残っています。")));
        testsupport::saveScreenshot(notice, QStringLiteral("RegistrationWindow"), QStringLiteral("former-name-notice"));
        QPushButton* reveal = nullptr;
        // Found by its text, because the order of a message box's buttons depends on the platform
        // style.
        for (QAbstractButton* button : notice->buttons()) {
            if (button->text() == QStringLiteral("Finder で表示")) {
                reveal = qobject_cast<QPushButton*>(button);
            }
        }
        ASSERT_NE(reveal, nullptr);
        reveal->click();
        settle();
        // The revealer is shared by all cases of this test, so the size of 1 holds because just
        // one case gets this far.
        ASSERT_EQ(revealer->revealed.size(), 1u);
        EXPECT_EQ(revealer->revealed[0], std::vector<std::filesystem::path>{old});
        EXPECT_EQ(view.legacyNotice(), nullptr);
    }
}

}  // namespace
}  // namespace tolvane::views
