// The window application's desktop set-up, as runWindowMode does it: the
// product's name and Qt's own texts in Japanese whatever the locale.

#include "views/main/DesktopSetup.h"
#include "views/support/Screenshot.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <memory>

namespace tolvane::views {
namespace {

// Sets the application up once for the whole suite, because the names, the translations and the
// default locale belong to the process and not to a window. The tests rely on that state and do
// not change it.
class DesktopSetupTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // An English session: the catalogue must not follow it.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // Has to come after the English default is set. In the other order English would stay in
        // force and the check of the default locale would fail.
        prepareDesktopApplication();
    }
};

// Separators are left out, as they are actions without a label of their own. A text is returned as
// the action holds it, with the mnemonic mark and, after a tab, the shortcut.
QStringList actionTexts(const QMenu& menu) {
    QStringList texts;
    for (const QAction* action : menu.actions()) {
        if (!action->isSeparator())
            texts << action->text();
    }
    return texts;
}

TEST_F(DesktopSetupTest, TheApplicationIsNamedBrisma) {
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QStringLiteral("Brisma"));
    EXPECT_EQ(QGuiApplication::desktopFileName(), QStringLiteral("brisma"));
}

TEST_F(DesktopSetupTest, QtsOwnFileDialogAndMenusSpeakJapanese) {
    QFileDialog panel(nullptr, QStringLiteral("登録するファイル / フォルダを選択"));
    // Qt then builds the dialog from its own widgets. A platform dialog would have no child labels
    // or buttons to find, and its texts would not come from Qt's catalogue. The option has to be
    // set before the dialog is shown.
    panel.setOption(QFileDialog::DontUseNativeDialog, true);
    panel.setFileMode(QFileDialog::ExistingFiles);
    panel.show();
    // These are object names inside Qt's own dialog. findChild() returns null if a Qt release
    // renames them, so the pointers are asserted before use.
    auto* lookIn = panel.findChild<QLabel*>(QStringLiteral("lookInLabel"));
    auto* fileName = panel.findChild<QLabel*>(QStringLiteral("fileNameLabel"));
    auto* buttons = panel.findChild<QDialogButtonBox*>();
    ASSERT_NE(lookIn, nullptr);
    ASSERT_NE(fileName, nullptr);
    ASSERT_NE(buttons, nullptr);
    EXPECT_EQ(lookIn->text(), QStringLiteral("アドレス:"));
    EXPECT_EQ(fileName->text(), QStringLiteral("ファイル名(&N):"));
    EXPECT_EQ(buttons->button(QDialogButtonBox::Open)->text(), QStringLiteral("開く(&O)"));
    EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("キャンセル"));
    testsupport::saveScreenshot(&panel, QStringLiteral("DesktopSetup"), QStringLiteral("open-panel"));

    QLineEdit edit;
    edit.setText(QStringLiteral("x"));
    // The caller owns the menu that createStandardContextMenu() returns, so it is held in a
    // unique_ptr.
    const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    const QStringList items = actionTexts(*menu);
    // The part after the tab is the shortcut, which Qt appends to the label; contains() compares
    // whole texts, so it has to be written out here too.
    for (const char* expected : {"元に戻す(&U)\tCtrl+Z", "切り取り(&T)\tCtrl+X", "貼り付け(&P)\tCtrl+V"})
        EXPECT_TRUE(items.contains(QString::fromUtf8(expected))) << expected;

    // The box need not be shown: its standard button has its text as soon as it is created.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("t"), QStringLiteral("x"), QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), QStringLiteral("キャンセル"));
}

// The details view of Qt's own file dialog, as the user sees it after setup.
TEST_F(DesktopSetupTest, QtsFileDialogWritesSizesTypesAndDatesInJapanese) {
    // A default-constructed QLocale is the process default, which was English until the set-up
    // ran.
    EXPECT_EQ(QLocale().language(), QLocale::Japanese);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("projects")));
    QFile six(folder.filePath(QStringLiteral("six.txt")));
    ASSERT_TRUE(six.open(QIODevice::WriteOnly));
    // Five letters and a newline make the 6 bytes expected below. The file is not opened in text
    // mode, so the newline is not expanded on any platform.
    six.write("hello\n");
    six.close();
    QFile large(folder.filePath(QStringLiteral("large.bin")));
    ASSERT_TRUE(large.open(QIODevice::WriteOnly));
    large.write(QByteArray(2'233'466, 'x'));
    large.close();

    QFileDialog panel(nullptr, QStringLiteral("登録するファイル / フォルダを選択"));
    panel.setOption(QFileDialog::DontUseNativeDialog, true);
    panel.setFileMode(QFileDialog::ExistingFiles);
    // The detail mode shows the tree view with its size, type and date columns, which this test
    // reads.
    panel.setViewMode(QFileDialog::Detail);
    panel.setDirectory(folder.path());
    panel.show();
    auto* details = panel.findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(details, nullptr);
    // Finds an entry by its name in column 0 and returns the texts of columns 1 to 3: size, type
    // and date. The search starts at the view's root index because the model covers the file
    // system and not just this folder. An absent name gives an empty list.
    const auto row = [&](const QString& name) {
        const QAbstractItemModel* model = details->model();
        const QModelIndex root = details->rootIndex();
        for (int r = 0; r < model->rowCount(root); ++r) {
            if (model->index(r, 0, root).data().toString() == name) {
                QStringList cells;
                for (int column = 1; column < 4; ++column)
                    cells << model->index(r, column, root).data().toString();
                return cells;
            }
        }
        return QStringList();
    };
    // The file system model fills its rows from a background thread, so nothing can be read right
    // after show(). A size of 3 means that the row has appeared.
    ASSERT_TRUE(QTest::qWaitFor([&] { return row(QStringLiteral("large.bin")).size() == 3; }, 5000));
    const QStringList text = row(QStringLiteral("six.txt"));
    const QStringList binary = row(QStringLiteral("large.bin"));
    const QStringList projects = row(QStringLiteral("projects"));
    ASSERT_EQ(projects.size(), 3);
    EXPECT_EQ(text[0], QStringLiteral("6 バイト"));
    // About 2.13 MiB. The expected text is computed with an explicit Japanese locale, so the check
    // does not depend on how a Qt release writes the unit.
    EXPECT_EQ(binary[0], QLocale(QLocale::Japanese).formattedDataSize(2'233'466));
    EXPECT_EQ(projects[1], QStringLiteral("フォルダ"));
    EXPECT_EQ(text[1], QStringLiteral("平文テキストドキュメント"));
    // Read back from the file, since the time differs on each run; the view has to write it in the
    // short Japanese form.
    const QDateTime modified = QFileInfo(six.fileName()).lastModified();
    EXPECT_EQ(text[2], QLocale(QLocale::Japanese, QLocale::Japan).toString(modified, QLocale::ShortFormat));
    testsupport::saveScreenshot(&panel, QStringLiteral("DesktopSetup"), QStringLiteral("open-panel-details"));
}

// X gives every window the application's name as its class; docks match the
// windows to the menu entry by the entry's StartupWMClass.
TEST_F(DesktopSetupTest, TheMenuEntryNamesTheWindowsClass) {
    // The macro is a string literal joined to the path at compile time, so the template in the
    // source tree is read, not an installed entry.
    QFile entry(QStringLiteral(TOLVANE_SOURCE_DIR "/dist/brisma.desktop.in"));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    QStringList classes;
    // Collects every matching line instead of stopping at the first, so a missing or a repeated
    // StartupWMClass makes the comparison below fail.
    for (const QByteArray& line : entry.readAll().split('\n')) {
        // The key with its equals sign is 15 characters long, so mid(15) leaves just the value.
        if (line.startsWith("StartupWMClass="))
            classes << QString::fromUtf8(line.mid(15));
    }
    EXPECT_EQ(classes, QStringList{QCoreApplication::applicationName()});
    EXPECT_EQ(QGuiApplication::desktopFileName() + QStringLiteral(".desktop"), QStringLiteral("brisma.desktop"));
}

}  // namespace
}  // namespace tolvane::views
