#pragma once
// What the tests of the window as the application assembles it share: a
// window session started as the program starts it, over a data folder and
// settings of the test's own, on a build that has passed its self-check,
// with only the engine and the bus on which logind is asked replaced.

#include "app/AppContext.h"
#include "app/BuildInfo.h"
#include "gate/SelfCheckKey.h"
#include "gate/SelfCheckRecordStore.h"
#include "gate/UserDefaults.h"
#include "models/ModelContainer.h"
#include "registration/RegistrationCoordinator.h"
#include "support/ScratchDirectory.h"
#include "views/main/ContentView.h"
#include "views/main/ContentViewModel.h"
#include "views/main/MainWindow.h"
#include "views/main/TolvaneApplication.h"
#include "views/main/WindowMode.h"
#include "views/shared/SettingsNotifier.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace tolvane::views::testing {

// Runs the event loop until `done` holds or `milliseconds` pass.
inline bool processUntil(const std::function<bool()>& done, int milliseconds = 30000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
    return done();
}

class AssembledWindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_dataHome = qgetenv("XDG_DATA_HOME");
        ::setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
        QSettings defaults;
        defaults.clear();
        defaults.setValue(QStringLiteral("statusCheckEnabled"), false);
        defaults.setValue(QStringLiteral("hasShownFirstLaunchAbout"), true);
        // This build has passed its self-check: the gate lets compression through.
        gate::SelfCheckRecordStore(gate::UserDefaults::standard())
            .record(gate::SelfCheckOutcome{gate::SelfCheckOutcome::Passed{}},
                    gate::SelfCheckKey::current(TOLVANE_SHORT_VERSION, TOLVANE_BUILD_NUMBER));
        SettingsNotifier::instance().setValue(QStringLiteral("ratioDisplayMode"), QStringLiteral("remaining"));
    }

    void TearDown() override {
        session.reset();
        ::setenv("XDG_DATA_HOME", m_dataHome.constData(), 1);
    }

    // Starts the session; no logind unless the test brings one.
    void start(WindowSessionSeams seams) {
        if (seams.logindBus.isEmpty()) {
            seams.logindBus = QString::fromStdString("unix:path=" + (scratch / "no-bus").string());
        }
        auto started = WindowSession::start(std::move(seams));
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<WindowSession>>(started));
        session = std::get<std::unique_ptr<WindowSession>>(std::move(started));
        ASSERT_EQ(session->application().mainWindows().size(), 1U);
        window = session->application().mainWindows().front();
        view = window->contentView();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }

    // A folder of `count` files of kFileSize bytes in `parent` (the scratch
    // folder when none), registered as the user does.
    std::filesystem::path registerFolder(int count, const std::filesystem::path& parent = {}) {
        const auto folder = (parent.empty() ? scratch.path() : parent) / "Documents";
        std::filesystem::create_directories(folder);
        for (int i = 0; i < count; ++i) {
            std::ofstream(folder / ("file" + std::to_string(i) + ".txt")) << std::string(kFileSize, 'a');
        }
        const registration::PlaceRequest place{folder, registration::ItemKind::folder, true};
        (void)registration::RegistrationCoordinator().registerPlaces({&place, 1},
                                                                     app::AppContext::container()->mainContext());
        return folder;
    }

    // The registered folder's row once its files are all listed and
    // inspected and the window has drawn every figure from them.
    const scanning::DisplayRow* scannedFolder(int count) {
        ContentViewModel& model = *view->model();
        const bool scanned = processUntil([&] {
            const auto& rows = model.displayRowsCache();
            if (!rows || rows->size() != 1 || model.scanState().scanActivity() != nullptr ||
                model.derivedScheduler().isDraining()) {
                return false;
            }
            const auto& aggregate = rows->front().folderAggregate();
            return aggregate && aggregate->totalCount == count && aggregate->inspectedCount() == count;
        });
        EXPECT_TRUE(scanned);
        return scanned ? &model.displayRowsCache()->front() : nullptr;
    }

    static constexpr std::size_t kFileSize = 20000;

    testsupport::ScratchDirectory scratch;
    std::unique_ptr<WindowSession> session;
    MainWindow* window = nullptr;
    ContentView* view = nullptr;

private:
    QByteArray m_dataHome;
};

}  // namespace tolvane::views::testing
