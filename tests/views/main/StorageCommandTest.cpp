// The main window's storage command presents a new storage status dialog.

#include "app/Commands.h"
#include "views/main/MainWindow.h"
#include "views/main/TolvaneApplication.h"
#include "views/main/WindowMode.h"
#include "views/tools/StorageStatusDialog.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSettings>

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(StorageCommand, PresentsANewWindowModalDialogOverTheMainWindow) {
    QSettings().setValue(QStringLiteral("hasShownFirstLaunchAbout"), true);
    views::TolvaneApplication::Environment environment;
    environment.runs = views::machineRunServices();
    views::TolvaneApplication application(std::move(environment));
    views::MainWindow* window = application.newMainWindow();
    window->show();
    // The command is posted, so events are processed before the dialog is looked up among the
    // window's descendants.
    app::postCommand(app::Command::openStorageStatus);
    QCoreApplication::processEvents();
    const QList<views::StorageStatusDialog*> dialogs = window->findChildren<views::StorageStatusDialog*>();
    ASSERT_EQ(dialogs.size(), 1);
    // QPointer turns null when the dialog is destroyed, which separates real deletion from mere
    // hiding.
    QPointer<views::StorageStatusDialog> dialog = dialogs.front();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    dialog->reject();
    // processEvents alone does not run deleteLater requests made outside an event loop, so they
    // are sent explicitly. The limit of ten rounds turns a dialog that is never deleted into a
    // failure instead of a hang.
    for (int i = 0; i < 10 && dialog; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(dialog.isNull());
}

}  // namespace
}  // namespace tolvane
