// The condition search sheet driven offscreen: form, progress, results,
// cancelling, failing, closing, the row menu and registration.

#include "views/tools/SearchSheet.h"

#include "views/tools/FakeLanguageModel.h"
#include "views/tools/SearchFormView.h"

#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "registration/RegistrationCoordinator.h"
#include "support/ScratchDirectory.h"
#include "views/shared/FileRevealer.h"
#include "views/support/Screenshot.h"

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/time.h>

#include <atomic>
#include <fstream>

namespace tolvane::views {
namespace {

namespace fs = std::filesystem;

// Each turn runs the event loop for 5 ms, so timers and results queued from another thread are
// delivered while the test waits. The condition is asked once more after the loop, so one that
// comes true during the last turn still counts. It is evaluated at least twice and must have no
// side effects. False means the time ran out.
template <typename Predicate>
bool waitFor(Predicate done, int milliseconds = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds) {
        QTest::qWait(5);
    }
    return done();
}

// Keeps one entry per reveal call, so a test can tell one call with two paths from two calls with
// one path each.
class FakeRevealer final : public FileRevealer {
public:
    std::vector<std::vector<fs::path>> revealed;
    void reveal(const std::vector<fs::path>& paths) override { revealed.push_back(paths); }
    void open(const std::vector<fs::path>&) override {}
};

// Holds the walk at the given checker calls until released.
struct GatedChecker {
    // Shared with the lambdas below, which copy the pointers: a walk still running after the test
    // has dropped its sheet and its gate keeps counting in live memory.
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    // Call numbers start at 1, so -1 matches no call and the walk runs freely.
    std::shared_ptr<std::atomic<int>> holdAt = std::make_shared<std::atomic<int>>(-1);
    SearchRun::SearcherFactory factory() const {
        return [calls = calls, holdAt = holdAt] {
            // Both lambdas take copies, so the searcher needs nothing from the GatedChecker that
            // made it.
            return registration::FileSystemSearcher([calls, holdAt](const fs::path&) {
                const int call = ++*calls;
                // Only the call whose number equals holdAt waits, and it reads holdAt again every
                // millisecond. Any other value releases it: going from 101 to 201 lets calls 101
                // to 200 through and then stops the walk at the 201st file.
                while (call == holdAt->load()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                // Answers "not compressed", so the form's exclusion of compressed files, on by
                // default, drops nothing.
                return false;
            });
        };
    }
};

class SearchSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        parent.resize(1000, 760);
        parent.show();
    }

    // The caller owns the sheet. The tests keep it in a local variable, which goes before the
    // fixture's parent, context and container that it uses.
    std::unique_ptr<SearchSheet> makeSheet(SearchRun::SearcherFactory checker = {}) {
        SearchSheet::Environment environment;
        environment.home = root;
        // An empty factory chooses a searcher that takes no file for compressed. The lambda
        // converts to SearcherFactory, which gives both branches one type.
        environment.makeSearcher = checker ? std::move(checker) : [] {
            return registration::FileSystemSearcher(registration::alwaysNotCompressed);
        };
        environment.revealer = revealer;
        environment.languageModel = model;
        auto sheet = std::make_unique<SearchSheet>(&parent, context, environment);
        // Unlike exec, open returns at once, so the test can go on to drive the sheet.
        sheet->open();
        return sheet;
    }

    // `count` files of sizes 1..count bytes.
    void makeFiles(int count) {
        // No two files have the same size, so an order by size has exactly one right answer.
        for (int i = 1; i <= count; ++i) {
            // The stream is a temporary and closes at the end of the statement, so the bytes are
            // on disk before a search starts.
            std::ofstream(root / ("file" + std::to_string(i) + ".txt"))
                << std::string(static_cast<std::size_t>(i), 'x');
        }
    }

    // The form opens with a minimum size of 10. With the field empty, even the one-byte file1.txt
    // is found. Call it before the search starts.
    static void searchEverything(SearchSheet& sheet) { sheet.formView()->minSizeField()->setText(QString()); }

    static QString progressText(const SearchSheet& sheet) { return sheet.progressLabel()->text(); }

    testsupport::ScratchDirectory scratch;
    // Symbolic links are resolved first because the tests compare whole paths with those the sheet
    // reports. It is initialised from scratch, so it must stay declared after it.
    fs::path root = fs::canonical(scratch.path());
    // The store has its own folder, so its database file cannot turn up among the files found
    // under root.
    testsupport::ScratchDirectory storeFolder;
    std::unique_ptr<models::ModelContainer> container = models::makeModelContainer(storeFolder / "store.sqlite");
    // Refers into the container, so the container must be declared before it and live at least as
    // long.
    models::ModelContext& context = container->mainContext();
    // The test and the sheet share the two fakes: a test can read the recorded calls, or change
    // the model's answer, after the sheet has been made.
    std::shared_ptr<FakeRevealer> revealer = std::make_shared<FakeRevealer>();
    std::shared_ptr<FakeLanguageModel> model = std::make_shared<FakeLanguageModel>();
    QWidget parent;
};

TEST_F(SearchSheetTest, OpensWithTheInitialForm) {
    const auto sheet = makeSheet();
    auto* form = sheet->formView();
    EXPECT_EQ(sheet->windowTitle(), QStringLiteral("検索"));
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(form->recursiveToggle()->isChecked());
    EXPECT_EQ(form->dateModePicker()->currentText(), QStringLiteral("指定しない"));
    // The sheet is already open here, so false means that the field itself is hidden, not that its
    // window has yet to appear.
    EXPECT_FALSE(form->dateValueField()->isVisible());
    EXPECT_FALSE(form->dateUnitPicker()->isVisible());
    EXPECT_EQ(form->minSizeField()->text(), QStringLiteral("10"));
    EXPECT_TRUE(form->maxSizeField()->text().isEmpty());
    EXPECT_EQ(form->maxSizeField()->placeholderText(), QStringLiteral("無制限"));
    EXPECT_EQ(form->extPresetPicker()->currentText(), QStringLiteral("全て"));
    EXPECT_TRUE(form->excludeCompressedToggle()->isChecked());
    EXPECT_TRUE(form->excludeHiddenToggle()->isChecked());
    EXPECT_TRUE(sheet->searchButton()->isEnabled());
    EXPECT_FALSE(sheet->registerButton()->isEnabled());
    EXPECT_EQ(sheet->registerButton()->text(), QStringLiteral("選択を登録 (0)"));
    EXPECT_EQ(sheet->footerLabel()->text(), QStringLiteral(" "));
    QTest::qWait(250);  // the result area's fade
    testsupport::saveScreenshot(sheet.get(), QStringLiteral("SearchSheet"), QStringLiteral("initial"));

    // The age controls appear with "○以上前", and typed numbers keep their meaning.
    form->dateModePicker()->setCurrentIndex(1);
    EXPECT_TRUE(form->dateValueField()->isVisible());
    EXPECT_TRUE(form->dateUnitPicker()->isVisible());
    // After one Backspace the minus sign and the digit arrive as separate key presses, as from a
    // user. The form must end with -3 and neither refuse the sign nor clamp the number to zero.
    QTest::keyClick(form->dateValueField(), Qt::Key_Backspace);
    QTest::keyClicks(form->dateValueField(), QStringLiteral("-3"));
    EXPECT_EQ(sheet->form().dateValue, -3);
    // The root comes from Environment::home, which makeSheet set to the scratch folder.
    EXPECT_EQ(sheet->form().makeCriteria().rootURL, root);
    QTest::qWait(250);  // the result area's fade
    testsupport::saveScreenshot(sheet.get(), QStringLiteral("SearchSheet"), QStringLiteral("age"));

    // Return in a field starts nothing.
    QTest::keyClick(form->minSizeField(), Qt::Key_Return);
    // In a QDialog, Return can press a default button. Here it must neither start a search nor
    // close the sheet.
    EXPECT_FALSE(sheet->run().isSearching());
    EXPECT_TRUE(sheet->isVisible());
}

// The gate freezes the walk so that passing states can be read. Calls 1 to 100 pass and call 101
// waits, so the label rests at 100 files; with holdAt at 201 it rests at 200; with -1 the last 50
// run through and 250 rows remain.
TEST_F(SearchSheetTest, ShowsProgressThenEveryFileLargestFirst) {
    makeFiles(250);
    GatedChecker gate;
    *gate.holdAt = 101;
    const auto sheet = makeSheet(gate.factory());
    searchEverything(*sheet);
    QTest::mouseClick(sheet->searchButton(), Qt::LeftButton);
    // Checked before the event loop runs again: the click itself must disable the button, or a
    // quick second click could start another search.
    EXPECT_FALSE(sheet->searchButton()->isEnabled());
    ASSERT_TRUE(waitFor([&] { return progressText(*sheet).startsWith(QStringLiteral("100 ")); }));
    EXPECT_EQ(progressText(*sheet), QStringLiteral("100 ファイルをスキャン中… (一致 100 件)"));
    EXPECT_EQ(sheet->footerLabel()->text(), QStringLiteral("結果: 100 件 / 選択: 0 件"));
    QTest::qWait(250);  // the result area's fade
    testsupport::saveScreenshot(sheet.get(), QStringLiteral("SearchSheet"), QStringLiteral("searching"));
    *gate.holdAt = 201;
    ASSERT_TRUE(waitFor([&] { return progressText(*sheet).startsWith(QStringLiteral("200 ")); }));
    *gate.holdAt = -1;
    ASSERT_TRUE(waitFor([&] { return !sheet->run().isSearching(); }));

    EXPECT_EQ(sheet->resultArea()->currentWidget(), sheet->table());
    auto* table = sheet->table();
    ASSERT_EQ(table->model()->rowCount(), 250);
    // With the largest first, a file of n bytes is at row 250 - n: file250.txt at row 0 and
    // file1.txt at row 249.
    EXPECT_EQ(table->model()->index(0, 0).data().toString(), QStringLiteral("file250.txt"));
    EXPECT_EQ(table->model()->index(249, 0).data().toString(), QStringLiteral("file1.txt"));
    EXPECT_EQ(sheet->footerLabel()->text(), QStringLiteral("結果: 250 件 / 選択: 0 件"));
    QTest::qWait(250);  // the result area's fade
    testsupport::saveScreenshot(sheet.get(), QStringLiteral("SearchSheet"), QStringLiteral("results"));

    // The model keeps Qt's rules through sorting, with a selection to carry.
    QAbstractItemModelTester tester(table->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    table->selectRow(0);
    // Sorting by name moves file250.txt away from the top row, since file1.txt comes before it.
    // The selection must follow the file and not stay with row 0.
    table->sortByColumn(0, Qt::AscendingOrder);
    EXPECT_EQ(sheet->selection(), (std::vector<fs::path>{root / "file250.txt"}));
    // Puts the size column back to largest first, so that the header click below is a second click
    // on the sorted column and reverses it. With another column sorted, the click would only
    // choose the size column.
    table->sortByColumn(2, Qt::DescendingOrder);
    table->clearSelection();

    // A second click on "サイズ" puts the smallest first.
    auto* header = table->horizontalHeader();
    const int sizeColumn = 2;
    // The header is a scroll area, so its viewport takes the mouse events. The point lies 10
    // pixels inside the section, away from the edge where a drag would resize the column.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(sizeColumn) + 10, header->height() / 2));
    EXPECT_EQ(table->model()->index(0, 0).data().toString(), QStringLiteral("file1.txt"));
}

// The walk is held at file 101 when Cancel is clicked and is released only afterwards. In the
// other order it could finish all 150 files before the click.
TEST_F(SearchSheetTest, CancelKeepsTheFilesFoundSilently) {
    makeFiles(150);
    GatedChecker gate;
    *gate.holdAt = 101;
    const auto sheet = makeSheet(gate.factory());
    searchEverything(*sheet);
    sheet->startSearch();
    ASSERT_TRUE(waitFor([&] { return progressText(*sheet).startsWith(QStringLiteral("100 ")); }));
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    *gate.holdAt = -1;
    ASSERT_TRUE(waitFor([&] { return !sheet->run().isSearching(); }));
    EXPECT_EQ(sheet->resultArea()->currentWidget(), sheet->table());
    // At least the 100 files already reported must remain, and fewer than 150 shows that the walk
    // stopped early. The exact number is left open because the walk may go on a little before it
    // notices.
    EXPECT_GE(sheet->table()->model()->rowCount(), 100);
    EXPECT_LT(sheet->table()->model()->rowCount(), 150);
    // Cancelling is not a failure, so no error is kept and the table is shown instead of the error
    // page.
    EXPECT_EQ(sheet->run().error(), std::nullopt);
    EXPECT_TRUE(sheet->searchButton()->isEnabled());
}

TEST_F(SearchSheetTest, AFolderRemovedBeforeTheWalkShowsTheFailure) {
    const fs::path doomed = root / "doomed";
    fs::create_directory(doomed);
    // The folder goes as the search starts, before its walk looks at it.
    const auto sheet = makeSheet([doomed] {
        // The folder is empty, which fs::remove needs. If the factory ran again, removing a
        // missing folder would just return false.
        fs::remove(doomed);
        return registration::FileSystemSearcher(registration::alwaysNotCompressed);
    });
    sheet->form().rootURL = doomed;
    // The root was changed directly in the form's data, so the view is asked to take it up before
    // the search starts.
    sheet->formView()->refreshRoot();
    sheet->startSearch();
    ASSERT_TRUE(waitFor([&] { return !sheet->run().isSearching(); }));
    // The error page is a container around the label, so the test asks for an ancestor and not for
    // the label itself.
    EXPECT_EQ(sheet->resultArea()->currentWidget()->isAncestorOf(sheet->errorLabel()), true);
    EXPECT_EQ(sheet->errorLabel()->text(),
              QStringLiteral("検索失敗: FileSystemSearchError: FileSystemSearchError.rootNotFound"));
    EXPECT_FALSE(sheet->searchButton()->isEnabled());  // nothing to search any more
    QTest::qWait(250);                                 // the result area's fade
    testsupport::saveScreenshot(sheet.get(), QStringLiteral("SearchSheet"), QStringLiteral("failed"));
}

TEST_F(SearchSheetTest, AFolderRemovedWhileTheSheetIsOpenDisablesTheSearchButton) {
    const fs::path doomed = root / "doomed";
    fs::create_directory(doomed);
    // Built by hand because makeSheet offers no way to replace the folder panel.
    SearchSheet::Environment environment;
    environment.home = root;
    environment.makeSearcher = [] { return registration::FileSystemSearcher(registration::alwaysNotCompressed); };
    environment.revealer = revealer;
    environment.languageModel = model;
    // The folder panel answers with the folder.
    environment.chooseFolder = [doomed](QWidget*, std::function<void(std::filesystem::path)> chosen) {
        // The answer comes before the click returns, so the new root can be checked on the next
        // line without waiting.
        chosen(doomed);
    };
    const auto sheet = std::make_unique<SearchSheet>(&parent, context, environment);
    sheet->open();
    QTest::mouseClick(sheet->formView()->chooseButton(), Qt::LeftButton);
    ASSERT_EQ(sheet->form().rootURL, doomed);
    ASSERT_TRUE(sheet->searchButton()->isEnabled());
    fs::remove(doomed);
    // Nothing is clicked after the removal: the sheet has to notice by itself while waitFor runs
    // the event loop.
    EXPECT_TRUE(waitFor([&] { return !sheet->searchButton()->isEnabled(); }));
    testsupport::saveScreenshot(sheet.get(), QStringLiteral("SearchSheet"), QStringLiteral("folder-gone"));
}

TEST_F(SearchSheetTest, ClosingMidSearchReturnsAtOnce) {
    makeFiles(5);
    GatedChecker gate;
    *gate.holdAt = 1;
    auto sheet = makeSheet(gate.factory());
    searchEverything(*sheet);
    sheet->startSearch();
    // Makes sure the walk is inside the checker. Closing earlier could come before the walk had
    // begun and would show nothing about a running search.
    ASSERT_TRUE(waitFor([&] { return *gate.calls >= 1; }));
    // The checker stays held until the test lets it go below: closing and
    // destroying the sheet return without waiting for the search.
    QTest::mouseClick(sheet->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet->isVisible());
    sheet.reset();
    *gate.holdAt = -1;
    // Runs the event loop while the released walk ends, so that anything it still sends arrives
    // here, after the sheet has been destroyed.
    QTest::qWait(50);
}

TEST_F(SearchSheetTest, RowMenuOffersWhatFitsTheRows) {
    makeFiles(3);
    const auto sheet = makeSheet();
    searchEverything(*sheet);
    sheet->startSearch();
    ASSERT_TRUE(waitFor([&] { return !sheet->run().isSearching(); }));

    // No rows give no menu, so a caller must check for null before showing it.
    EXPECT_EQ(sheet->rowContextMenu({}), nullptr);
    // The returned menu belongs to the caller.
    std::unique_ptr<QMenu> two(sheet->rowContextMenu({root / "file1.txt", root / "file2.txt"}));
    ASSERT_EQ(two->actions().size(), 1);
    EXPECT_EQ(two->actions()[0]->text(), QStringLiteral("Finder で表示"));
    two->actions()[0]->trigger();
    // Both files go out in a single call, in the order given.
    ASSERT_EQ(revealer->revealed.size(), 1u);
    EXPECT_EQ(revealer->revealed[0], (std::vector<fs::path>{root / "file1.txt", root / "file2.txt"}));

    // The second action takes one file, so it is offered only for a single row.
    std::unique_ptr<QMenu> one(sheet->rowContextMenu({root / "file3.txt"}));
    ASSERT_EQ(one->actions().size(), 2);
    EXPECT_EQ(one->actions()[1]->text(), QStringLiteral("Apple Intelligence に聞く"));
    // Set after the sheet was made but before the action runs, so the dialog opens in its
    // unavailable state.
    model->reason = LanguageModelUnavailableReason::deviceNotEligible;
    one->actions()[1]->trigger();
    ASSERT_TRUE(sheet->askAITarget().has_value());
    EXPECT_EQ(sheet->askAITarget()->url, root / "file3.txt");
    // QPointer turns null if the dialog is deleted, so the checks below cannot follow a dangling
    // pointer.
    QPointer<QDialog> ask = sheet->askAISheet();
    ASSERT_TRUE(ask);
    EXPECT_TRUE(ask->isVisible());
    QTest::qWait(250);  // the result area's fade
    testsupport::saveScreenshot(ask, QStringLiteral("SearchSheet"), QStringLiteral("ask-unavailable"));
    ask->reject();
    // Dismissing the dialog must clear the target too, or the sheet would go on holding a file
    // nobody is asking about.
    EXPECT_FALSE(sheet->askAITarget().has_value());
}

class SearchRegistrationSheetTest : public SearchSheetTest {
protected:
    // Searches and selects every row.
    void searchAndSelectAll(SearchSheet& sheet) {
        searchEverything(sheet);
        sheet.startSearch();
        // ASSERT_TRUE returns from this helper only, which is why it returns void. Rows are
        // selected after the search has ended, so none can arrive later and stay unselected.
        ASSERT_TRUE(waitFor([&] { return !sheet.run().isSearching(); }));
        sheet.table()->selectAll();
    }
};

// Three files are found and one is new: known.txt is registered already, and inner.txt is covered
// by its registered folder. That gives 1 registered and 2 skipped. The places are registered
// through the context the sheet also uses, so the sheet sees them.
TEST_F(SearchRegistrationSheetTest, ANewFileRegistersAndTheSheetClosesSoonAfter) {
    std::ofstream(root / "new.txt") << "n";
    std::ofstream(root / "known.txt") << "k";
    fs::create_directory(root / "folder");
    std::ofstream(root / "folder" / "inner.txt") << "i";
    const registration::RegistrationCoordinator coordinator;
    (void)coordinator.registerPlace(root / "known.txt", registration::ItemKind::file, false, context);
    (void)coordinator.registerPlace(root / "folder", registration::ItemKind::folder, true, context);

    const auto sheet = makeSheet();
    searchAndSelectAll(*sheet);
    EXPECT_EQ(sheet->footerLabel()->text(), QStringLiteral("結果: 3 件 / 選択: 3 件"));
    EXPECT_EQ(sheet->registerButton()->text(), QStringLiteral("選択を登録 (3)"));
    // The sheet stays a moment for the summary to be read, then closes: a
    // busy machine can only make the moment longer, never shorter.
    QElapsedTimer shown;
    // Started before the click, so the measured time includes the whole time the sheet stays open
    // and the lower limit of 400 ms holds on a slow machine.
    shown.start();
    QTest::mouseClick(sheet->registerButton(), Qt::LeftButton);
    // The alert does not block: the click returns while it is open, and the test can read it at
    // once.
    ASSERT_TRUE(sheet->summaryAlert());
    EXPECT_EQ(sheet->summaryAlert()->windowTitle(), QStringLiteral("登録結果"));
    EXPECT_EQ(sheet->summaryAlert()->text(), QStringLiteral("登録: 1 件、スキップ: 2 件"));
    testsupport::saveScreenshot(sheet->summaryAlert(), QStringLiteral("SearchSheet"), QStringLiteral("registered"));
    EXPECT_TRUE(sheet->isVisible());
    ASSERT_TRUE(waitFor([&] { return !sheet->isVisible(); }));
    EXPECT_GE(shown.elapsed(), 400);
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
}

TEST_F(SearchRegistrationSheetTest, NothingNewKeepsTheSheetOpenAndOkClosesOnlyTheAlert) {
    std::ofstream(root / "a.txt") << "a";
    std::ofstream(root / "b.txt") << "b";
    const registration::RegistrationCoordinator coordinator;
    (void)coordinator.registerPlace(root / "a.txt", registration::ItemKind::file, false, context);
    (void)coordinator.registerPlace(root / "b.txt", registration::ItemKind::file, false, context);

    const auto sheet = makeSheet();
    searchAndSelectAll(*sheet);
    sheet->registerSelection();
    ASSERT_TRUE(sheet->summaryAlert());
    EXPECT_EQ(sheet->summaryAlert()->text(), QStringLiteral("登録: 0 件、スキップ: 2 件"));
    // Twice the 400 ms minimum checked in the test above. A sheet that closed by itself here as
    // well would probably be gone by now.
    QTest::qWait(800);
    EXPECT_TRUE(sheet->isVisible());
    QTest::mouseClick(sheet->summaryAlert()->button(QMessageBox::Ok), Qt::LeftButton);
    // OK also clears the stored summary, while the sheet and its selection stay for another try.
    EXPECT_FALSE(sheet->registrationSummary().has_value());
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->table()->selectionModel()->selectedRows().size(), 2);  // registration keeps the selection
}

// The row stays selected though its file is gone, so registration has to look at the disk again.
// The missing file counts as skipped: 0 registered and 1 skipped, with no error.
TEST_F(SearchRegistrationSheetTest, ASelectedFileDeletedAfterTheSearchIsSkipped) {
    std::ofstream(root / "gone.txt") << "g";
    const auto sheet = makeSheet();
    searchAndSelectAll(*sheet);
    fs::remove(root / "gone.txt");
    sheet->registerSelection();
    ASSERT_TRUE(sheet->summaryAlert());
    EXPECT_EQ(sheet->summaryAlert()->text(), QStringLiteral("登録: 0 件、スキップ: 1 件"));
}

}  // namespace
}  // namespace tolvane::views
