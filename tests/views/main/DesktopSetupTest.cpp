// The window application's desktop set-up, as runWindowMode does it: the
// product's name and Qt's own texts in Japanese whatever the locale.

#include "views/main/DesktopSetup.h"
#include "views/support/Screenshot.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

namespace tolvane::views {
namespace {

class DesktopSetupTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // An English session: the catalogue must not follow it.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        prepareDesktopApplication();
    }
};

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
    panel.setOption(QFileDialog::DontUseNativeDialog, true);
    panel.setFileMode(QFileDialog::ExistingFiles);
    panel.show();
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
    const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    const QStringList items = actionTexts(*menu);
    for (const char* expected : {"元に戻す(&U)\tCtrl+Z", "切り取り(&T)\tCtrl+X", "貼り付け(&P)\tCtrl+V"})
        EXPECT_TRUE(items.contains(QString::fromUtf8(expected))) << expected;

    QMessageBox box(QMessageBox::Warning, QStringLiteral("t"), QStringLiteral("x"), QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), QStringLiteral("キャンセル"));
}

}  // namespace
}  // namespace tolvane::views
