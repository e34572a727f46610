// The registration of a dropped gesture and the folder sheet's count, as the
// main window runs them: a drop of 1,000 files onto a store that holds
// 10,000 registered items (one batch registration), and the count of a
// 200,000-file folder with a switch toggle in the middle. Prints the total
// time, the largest GUI-thread stall and how long the stopped count ran on.

#include "common/GuiHeartbeat.h"

#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "registration/Errors.h"
#include "registration/FolderFileCounter.h"
#include "registration/RegistrationCoordinator.h"
#include "support/ScratchDirectory.h"
#include "views/main/FolderRegistrationModel.h"
#include "views/main/RegistrationFlow.h"

#include <QApplication>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

using namespace tolvane;

namespace {

// Creates `count` empty files named by prefix and number, such as e0.txt, along with any missing
// parent folders, and returns their paths in that order.
std::vector<std::filesystem::path> makeFiles(const std::filesystem::path& folder, int count, const char* prefix) {
    std::filesystem::create_directories(folder);
    std::vector<std::filesystem::path> files;
    files.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        auto path = folder / (std::string(prefix) + std::to_string(i) + ".txt");
        // Each file is closed before the next is opened, so even 200,000 files need just one
        // descriptor at a time.
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        if (fd >= 0) {
            ::close(fd);
        }
        files.push_back(std::move(path));
    }
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Declared before the container, so the folder outlives the database stored in it.
    testsupport::ScratchDirectory scratch;
    auto container = models::makeModelContainer(scratch / "store.sqlite");
    registration::RegistrationCoordinator coordinator;

    // 10,000 registered files (set-up).
    {
        const auto existing = makeFiles(scratch / "existing", 10000, "e");
        std::vector<registration::PlaceRequest> requests;
        for (const auto& file : existing) {
            requests.push_back({file, registration::ItemKind::file, false});
        }
        const auto started = std::chrono::steady_clock::now();
        // Goes through the same batch call as the drop below, so the printed time also serves as a
        // comparison: 10,000 items into an empty store.
        const auto outcomes = coordinator.registerPlaces(requests, container->mainContext());
        std::printf("setup: 10000 items registered in %.0f ms (%zu outcomes)\n",
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count(),
                    outcomes.size());
    }

    // The drop of 1,000 new files.
    const auto dropped = makeFiles(scratch / "dropped", 1000, "d");
    views::RegistrationFlowEnvironment environment;
    // Runs on the calling thread with the main context, so a registration started by the flow
    // blocks the GUI thread for its whole length. That is the stall measured here.
    environment.registerPlaces = [&](std::span<const registration::PlaceRequest> places) {
        return coordinator.registerPlaces(places, container->mainContext());
    };
    views::RegistrationFlow flow(environment);
    int errors = 0;
    QObject::connect(&flow, &views::RegistrationFlow::errorOccurred, [&] { ++errors; });
    bench::Heartbeat heartbeat;
    // Gets the heartbeat ticking before the reset, so that start-up work is not taken for a stall
    // of the drop.
    bench::runFor(50);
    heartbeat.reset();
    const auto started = std::chrono::steady_clock::now();
    flow.handleAddedPaths(dropped);
    const double dropMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    // No tick can fire while handleAddedPaths blocks the thread. The loop has to run once more for
    // the late tick to record the gap; without this the largest stall would miss the drop.
    bench::runFor(20);
    std::printf("drop of 1000 files onto 10000 items: %.0f ms in all, largest GUI stall %.0f ms, %d errors\n", dropMs,
                heartbeat.largest(), errors);

    // The count of a 200,000-file folder, the switch toggled mid-count.
    const auto big = scratch / "big";
    // 20 folders of 10,000 files make the 200,000. None lies directly in `big`, so only a count
    // that includes subfolders finds them.
    for (int part = 0; part < 20; ++part) {
        makeFiles(big / ("sub" + std::to_string(part)), 10000, "f");
    }
    // Atomic because the count may end on another thread than the one reading it. 0 means that no
    // count has been cancelled.
    std::atomic<long long> stoppedAtNs{0};
    // Wraps the real counter only to note when a cancelled count ends. The exception is thrown on,
    // so the model sees the same outcome as without the wrapper.
    views::FolderCount count = [&](const std::filesystem::path& folder, bool recursive, std::stop_token stop) {
        try {
            return registration::FolderFileCounter().count(folder, recursive, stop);
        } catch (const registration::OperationCancelled&) {
            stoppedAtNs = std::chrono::steady_clock::now().time_since_epoch().count();
            throw;
        }
    };
    views::FolderRegistrationModel model(big, count, {});
    // Creating the files blocked the event loop; the reset keeps that time out of the stall
    // reported for the count.
    heartbeat.reset();
    const auto countStarted = std::chrono::steady_clock::now();
    model.start();
    // Gives the first count 30 ms to get going, so that the toggle meets it at work.
    bench::runFor(30);
    const auto toggledAt = std::chrono::steady_clock::now();
    // Off and on again at once, without returning to the event loop. The switch ends up on, so the
    // final count covers the subfolders.
    model.setIncludeSubfolders(false);
    model.setIncludeSubfolders(true);
    bench::waitUntil([&] { return !model.isCounting(); });
    const double countMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - countStarted).count();
    // Both values come from the steady clock, so their difference is a duration; dividing
    // nanoseconds by 1e6 gives milliseconds. A count that ends 2,500,000 ns after the toggle
    // prints 2.5, and -1 means none was cancelled. If several were cancelled, the last one to end
    // is used.
    const double stopMs = stoppedAtNs.load() == 0
                              ? -1
                              : static_cast<double>(stoppedAtNs.load() - toggledAt.time_since_epoch().count()) / 1e6;
    std::printf(
        "count of 200000 files: %lld counted in %.0f ms, largest GUI stall %.0f ms, stopped count ended %.1f ms "
        "after the toggle\n",
        static_cast<long long>(model.fileCount().value_or(-1)), countMs, heartbeat.largest(), stopMs);
    std::printf("cores: %u\n", std::thread::hardware_concurrency());
    return 0;
}
