// Batch registration: 10,000 files registered in one call into a store that
// already holds 10,000 items (goal: under 2 s), with the store opened fresh
// so the figure includes reading and resolving the registered items. For
// comparison it also times single registrations into the same store.
//
//   registration-batch-bench [DIR]   (default: a new folder under /tmp,
//                                     removed afterwards)

#include "common/BenchTree.h"
#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "registration/RegistrationCoordinator.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

namespace {

using namespace tolvane;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Files spread over folders of 100, as a drop of many files would bring.
std::vector<registration::PlaceRequest> makeFiles(const std::filesystem::path& root, const std::string& prefix,
                                                  int count) {
    std::vector<registration::PlaceRequest> places;
    places.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const auto folder = root / (prefix + "-" + std::to_string(i / 100));
        // The first index of each hundred creates the folder before any file goes into it: i = 200
        // makes prefix-2, which then takes files 200 to 299. An ofstream creates no missing
        // folders, so the write below depends on this step.
        if (i % 100 == 0) {
            std::filesystem::create_directories(folder);
        }
        const auto file = folder / ("file-" + std::to_string(i) + ".txt");
        // The temporary stream is closed at the end of this statement, so the file's content is
        // handed to the system before its path joins the list.
        std::ofstream(file) << i;
        places.push_back({file, registration::ItemKind::file, false});
    }
    return places;
}

int registeredCount(const std::vector<registration::RegistrationOutcome>& outcomes) {
    int registered = 0;
    for (const auto& outcome : outcomes) {
        // Only the WillRegister alternative counts; an outcome of another kind adds nothing, so
        // the sum can be smaller than the batch.
        registered += std::holds_alternative<registration::WillRegister>(outcome) ? 1 : 0;
    }
    return registered;
}

}  // namespace

int main(int argc, char** argv) {
    constexpr int storeItems = 10'000;
    constexpr int batchFiles = 10'000;
    constexpr int singleCalls = 20;

    std::filesystem::path folder;
    const auto chosen = tolvane::bench::benchFolder(argc, argv, "/tmp/tolvane-registration-bench-XXXXXX");
    if (!chosen)
        return 2;
    folder = chosen->path;
    const bool temporary = chosen->temporary;
    std::filesystem::create_directories(folder);
    const auto storeURL = folder / "store.sqlite";
    // All three sets are written before a clock starts, so creating files stays out of the
    // figures. The different prefixes keep their paths apart: no file of the later sets was
    // registered by an earlier step.
    const auto existing = makeFiles(folder / "tree", "existing", storeItems);
    const auto batch = makeFiles(folder / "tree", "new", batchFiles);
    const auto singles = makeFiles(folder / "tree", "single", singleCalls);
    const registration::RegistrationCoordinator coordinator;

    {
        auto container = models::makeModelContainer(storeURL);
        // Started after the store is opened, so this figure covers registration alone, unlike the
        // next block's.
        const auto start = Clock::now();
        const int registered = registeredCount(coordinator.registerPlaces(existing, container->mainContext()));
        std::printf("batch: %d files into an empty store: %.3f s\n", registered, secondsSince(start));
    }
    bool met = false;
    {
        // Started before the container is made, so opening the store counts towards the goal. The
        // block above has ended by now, and its container with it.
        const auto start = Clock::now();
        auto container = models::makeModelContainer(storeURL);
        const int registered = registeredCount(coordinator.registerPlaces(batch, container->mainContext()));
        const double seconds = secondsSince(start);
        // Speed alone is not enough: 9,999 registered files in 1.5 s still miss the goal.
        met = registered == batchFiles && seconds < 2.0;
        std::printf("batch: %d files into a store of %d items (store opened fresh): %.3f s (goal < 2 s)\n", registered,
                    storeItems, seconds);
    }
    {
        auto container = models::makeModelContainer(storeURL);
        const auto start = Clock::now();
        for (const auto& place : singles) {
            (void)coordinator.registerPlace(place.url, place.kind, false, container->mainContext());
        }
        // Total seconds become milliseconds per call: 0.5 s over 20 calls prints 25.0 ms.
        std::printf("single: %d calls into a store of %d items: %.1f ms each\n", singleCalls, storeItems + batchFiles,
                    1000.0 * secondsSince(start) / singleCalls);
    }
    // The containers went out of scope with their blocks, so none is in use when the folder goes.
    // A folder that is not temporary is kept with its tree and store.
    if (temporary) {
        std::filesystem::remove_all(folder);
    }
    return met ? 0 : 1;
}
