// The main window's About command presents a new About sheet each time.

#include "app/Commands.h"
#include "views/info/AboutView.h"
#include "views/main/MainWindow.h"
#include "views/main/TolvaneApplication.h"
#include "views/main/WindowMode.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSettings>
#include <QTabWidget>

#include <gtest/gtest.h>

namespace tolvane {
namespace {

// Checks when the About sheet appears and that each opening builds a fresh one. Both tests hand
// TolvaneApplication a stub aboutEnvironment factory, open a main window, pump the event loop and
// look for AboutView children of that window. They depend on the persisted
// hasShownFirstLaunchAbout setting, so each puts it in a known state before the application
// exists.
TEST(AboutCommand, PresentsANewSheetOverTheMainWindowOnTheOverview) {
    // With the flag already set no sheet opens by itself; one that did would raise `made` before
    // the first command is posted.
    QSettings().setValue(QStringLiteral("hasShownFirstLaunchAbout"), true);
    views::TolvaneApplication::Environment environment;
    environment.runs = views::machineRunServices();
    int made = 0;
    environment.aboutEnvironment = [&made] {
        ++made;
        return views::AboutEnvironment{};
    };
    views::TolvaneApplication application(std::move(environment));
    views::MainWindow* window = application.newMainWindow();
    window->show();
    for (int opening = 1; opening <= 2; ++opening) {
        app::postCommand(app::Command::openAbout);
        QCoreApplication::processEvents();
        const QList<views::AboutView*> sheets = window->findChildren<views::AboutView*>();
        ASSERT_EQ(sheets.size(), 1);
        QPointer<views::AboutView> sheet = sheets.front();
        EXPECT_EQ(made, opening);
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        EXPECT_EQ(sheet->tabs()->currentIndex(), 0);
        EXPECT_FALSE(sheet->diagnostics());
        // Leaves another tab current, so index 0 in the second pass shows that the choice was not
        // carried over.
        sheet->tabs()->setCurrentIndex(4);
        sheet->reject();
        for (int i = 0; i < 10 && sheet; ++i) {
            // processEvents alone does not deliver deferred deletes outside a running event loop,
            // so they are sent explicitly.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
        EXPECT_TRUE(sheet.isNull());
    }
}

TEST(AboutCommand, OpensByItselfOnlyAtTheFirstLaunch) {
    QSettings().remove(QStringLiteral("hasShownFirstLaunchAbout"));
    views::TolvaneApplication::Environment environment;
    environment.runs = views::machineRunServices();
    environment.aboutEnvironment = [] { return views::AboutEnvironment{}; };
    views::TolvaneApplication application(std::move(environment));
    views::MainWindow* first = application.newMainWindow();
    first->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(first->findChildren<views::AboutView*>().size(), 1);
    EXPECT_TRUE(QSettings().value(QStringLiteral("hasShownFirstLaunchAbout")).toBool());

    // Same application, but the first window has set the flag by now.
    views::MainWindow* second = application.newMainWindow();
    second->show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(second->findChildren<views::AboutView*>().isEmpty());
}

}  // namespace
}  // namespace tolvane
