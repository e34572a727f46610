// Responsiveness of the settings window, offscreen: how long opening it,
// each tab switch and the permission refresh keep the GUI thread busy, with
// a 1 ms heartbeat timer recording the largest gap while all of it runs.
// Runs without a session bus, as a headless machine has none.

#include "app/NotificationScheduler.h"
#include "app/PendingNotificationCenter.h"
#include "app/UserDefaults.h"
#include "app/notify/FreedesktopNotificationPresenter.h"
#include "views/info/NotificationSettingsModel.h"
#include "views/info/SettingsView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

using namespace tolvane;

namespace {

// Opens a real settings view 20 times inside the event loop, goes twice through its tabs each
// time, and prints wall and CPU figures. The timing helper returns wall time to its caller and
// sends CPU time to whichever collection the shared sink pointer names, so callers set the sink
// before timing and clear it afterwards. The permission refresh is measured first, before the loop
// starts. Each round then schedules the next, and the call after the last round quits the loop.
// Largest, median and first values need at least one sample.
struct Figures {
    std::vector<double> samples;
    void add(double ms) { samples.push_back(ms); }
    [[nodiscard]] double largest() const { return *std::max_element(samples.begin(), samples.end()); }
    // Sorts a copy, because the report reads samples.front() as the first measurement. With an
    // even count it takes the upper middle: for 20 samples, index 10, the 11th smallest.
    [[nodiscard]] double median() const {
        std::vector<double> sorted = samples;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
};

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Wall time of `work`; its CPU time on this thread goes to `cpu`, which a
// loaded machine inflates far less than the wall time.
Figures* cpuSink = nullptr;
// The sink is read after the work returns, so work that changes it must restore it. The wall time
// is read before the CPU clock, which keeps that reading out of it.
double timed(const std::function<void()>& work) {
    QElapsedTimer timer;
    const double cpuBefore = threadCpuMs();
    timer.start();
    work();
    const double wall = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    if (cpuSink != nullptr) {
        cpuSink->add(threadCpuMs() - cpuBefore);
    }
    return wall;
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    const QByteArray root = home.path().toUtf8();
    ::setenv("XDG_CONFIG_HOME", (root + "/config").constData(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("DISPLAY");
    // The variables above must be set by now, because the constructor picks the platform plugin
    // from the environment.
    QApplication application(argc, argv);
    app::configureUserDefaults();
    // Each round closes its window; the loop decides when to stop.
    QApplication::setQuitOnLastWindowClosed(false);

    app::FreedesktopNotificationPresenter presenter;
    app::PendingNotificationCenter center(
        std::make_unique<QSettings>(home.filePath(QStringLiteral("pending.ini")), QSettings::IniFormat), presenter);
    app::NotificationScheduler scheduler(center);
    views::SettingsEnvironment environment;
    // These are plain pointers, so the center and the scheduler must outlive the views, which each
    // round deletes itself.
    environment.notificationCenter = &center;
    environment.scheduler = &scheduler;

    constexpr int rounds = 20;
    Figures opening;
    Figures switching;
    Figures refresh;
    Figures building;
    // Indexed by tab position, so the size must equal the view's tab count: a sixth tab would
    // write past the end, and a missing one would leave an empty collection for the report to
    // read.
    std::array<Figures, 5> perTab;
    std::array<Figures, 5> perTabCpu;
    Figures openingCpu;
    Figures switchingCpu;
    double largestGap = 0;
    QElapsedTimer sinceBeat;
    QTimer heartbeat;
    heartbeat.setInterval(1);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        // A gap is known only when the timer fires again: if the thread is busy for 12 ms, the
        // next beat records about 12.
        largestGap = std::max(largestGap, static_cast<double>(sinceBeat.nsecsElapsed()) / 1e6);
        sinceBeat.restart();
    });

    // The first refresh connects to (here: fails to find) the session bus.
    {
        views::NotificationSettingsModel model(&center, {});
        refresh.add(timed([&] { model.refreshAuthorizationStatus(); }));
        for (int i = 0; i < rounds; ++i) {
            refresh.add(timed([&] { model.refreshAuthorizationStatus(); }));
        }
    }

    int round = 0;
    std::function<void()> next = [&] {
        // Calls 1 to 20 see 0 to 19 and do a round; call 21 sees 20 and quits.
        if (round++ == rounds) {
            QApplication::quit();
            return;
        }
        auto view = std::make_shared<views::SettingsView*>(nullptr);
        cpuSink = &openingCpu;
        opening.add(timed([&] {
            // Building is timed inside the timing of the opening. Without clearing the sink, the
            // inner call would add a second CPU sample for the same opening. It is put back before
            // the outer call reads it.
            Figures* outer = std::exchange(cpuSink, nullptr);
            building.add(timed([&] { *view = new views::SettingsView(environment); }));
            cpuSink = outer;
            (*view)->show();
            // Handles the events queued by show(), so that work counts as part of opening.
            QCoreApplication::processEvents();
        }));
        // Every tab once (each built on its first showing), then every tab again.
        for (int tab = 1; tab <= 2 * (*view)->count(); ++tab) {
            const int index = tab % (*view)->count();
            cpuSink = &switchingCpu;
            const double ms = timed([&] {
                (*view)->setCurrentIndex(index);
                QCoreApplication::processEvents();
            });
            switching.add(ms);
            perTab[static_cast<std::size_t>(index)].add(ms);
            // The timing call has just appended this switch's CPU time to switchingCpu, so its
            // last sample belongs to this tab.
            perTabCpu[static_cast<std::size_t>(index)].add(switchingCpu.samples.back());
        }
        cpuSink = nullptr;
        // The shared pointer owns only the pointer variable, so the view needs its own delete.
        // That time is in no sample but can still show as a heartbeat gap.
        delete *view;
        QTimer::singleShot(5, next);
    };
    // Started after the refresh block, so the largest gap covers the rounds alone.
    sinceBeat.start();
    heartbeat.start();
    QTimer::singleShot(5, next);
    QApplication::exec();

    std::printf("cores: %u\n", std::thread::hardware_concurrency());
    std::printf("open settings window (build + show): first %.2f ms, median %.2f ms, largest %.2f ms over %d\n",
                opening.samples.front(), opening.median(), opening.largest(), rounds);
    std::printf("  of which building the view and its first tab: median %.2f ms, largest %.2f ms\n", building.median(),
                building.largest());
    std::printf("tab switch: median %.2f ms, largest %.2f ms over %zu\n", switching.median(), switching.largest(),
                switching.samples.size());
    for (std::size_t tab = 0; tab < perTab.size(); ++tab) {
        std::printf(
            "  to tab %zu: first %.2f ms, median %.2f ms, largest %.2f ms (CPU: first %.2f, median %.2f, "
            "largest %.2f ms)\n",
            tab + 1, perTab[tab].samples.front(), perTab[tab].median(), perTab[tab].largest(),
            perTabCpu[tab].samples.front(), perTabCpu[tab].median(), perTabCpu[tab].largest());
    }
    std::printf(
        "GUI-thread CPU time: open median %.2f ms, largest %.2f ms; tab switch median %.2f ms, largest %.2f ms\n",
        openingCpu.median(), openingCpu.largest(), switchingCpu.median(), switchingCpu.largest());
    std::printf("permission refresh without a session bus: first %.3f ms, largest %.3f ms (status %s)\n",
                refresh.samples.front(), refresh.largest(),
                views::NotificationSettingsModel::authorizationText(center.authorizationStatus()).toUtf8().constData());
    std::printf("heartbeat: largest GUI-thread gap %.2f ms\n", largestGap);
    return 0;
}
