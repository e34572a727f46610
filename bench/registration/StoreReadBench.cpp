// Opens a store holding 100,000 history entries and reads them all, in a
// fresh container each time; prints the best of five and the slowest.
//
//   store-read-bench [DIR]   (default: a new folder under /tmp, removed
//                             afterwards)

#include "common/BenchTree.h"
#include "models/CompressionLog.h"
#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "models/Uuid.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    using namespace tolvane::models;
    using Clock = std::chrono::steady_clock;
    constexpr int rows = 100'000;

    std::filesystem::path folder;
    const auto chosen = tolvane::bench::benchFolder(argc, argv, "/tmp/tolvane-store-bench-XXXXXX");
    if (!chosen)
        return 2;
    folder = chosen->path;
    const bool temporary = chosen->temporary;
    const auto storeURL = folder / "store.sqlite";
    {
        auto container = makeModelContainer(storeURL);
        auto& context = container->mainContext();
        // A folder kept from an earlier run may already hold enough rows; the filling is then
        // skipped and only the reads are measured.
        if (context.fetch<CompressionLog>().size() < rows) {
            const auto insertStart = Clock::now();
            for (int i = 0; i < rows; ++i) {
                // The index fixes everything but the id and the time. Row 10 is a "decompress" in
                // project-10 with sizes 10,000 and 4,000, and as a multiple of ten it gets false
                // and an error text; row 11 gets true and no text.
                context.insert(std::make_shared<CompressionLog>(CompressionLogFields{
                    makeUuid(), std::chrono::system_clock::now(), i % 2 ? "compress" : "decompress",
                    "/home/user/Documents/project-" + std::to_string(i % 97) + "/file-" + std::to_string(i) + ".dat",
                    i * 1000LL, i * 400LL, "LZFSE", i % 1000, i % 10 != 0,
                    i % 10 ? std::nullopt : std::optional<std::string>("書き込みに失敗しました")}));
            }
            context.save();
            std::printf("inserted %d rows in one save: %.3f s\n", rows,
                        std::chrono::duration<double>(Clock::now() - insertStart).count());
        }
    }

    double best = 1e300;
    double worst = 0;
    std::size_t read = 0;
    for (int run = 0; run < 5; ++run) {
        // The clock covers opening the container, the sorted fetch and counting its results. The
        // container is destroyed at the end of the pass, after the time is taken, so closing it is
        // not measured and the next pass opens its own.
        const auto start = Clock::now();
        auto container = makeModelContainer(storeURL);
        FetchDescriptor<CompressionLog> newestFirst;
        newestFirst.sortField = CompressionLog::Field::executedAt;
        newestFirst.order = SortOrder::reverse;
        read = container->mainContext().fetch(newestFirst).size();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        best = std::min(best, seconds);
        worst = std::max(worst, seconds);
    }
    std::printf("open + read %zu history rows (newest first): best %.3f s, slowest %.3f s\n", read, best, worst);
    if (temporary) {
        std::filesystem::remove_all(folder);
    }
    // The slowest pass decides, not the best: 0.7 s at best with one pass of 1.1 s exits with 1.
    return worst < 1.0 ? 0 : 1;
}
