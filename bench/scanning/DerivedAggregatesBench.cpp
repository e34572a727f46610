// The recomputation of the main table at scale: 200,000 inspected files
// (paths of about 70 bytes) in 4 registered folders. Prints
//  - compute() with a status filter and a search text, sorted by name,
//    against a bare pass that looks each row's entry up once (best of 9,
//    interleaved so both see the same load);
//  - the GUI thread's share of one recomputation (build the input, take the
//    snapshot, store the four results, the old rows retired to the worker)
//    at 200,000 and at 2,000 rows, with and without a batch of results
//    written while the previous computation held its snapshot;
//  - a 1,000-pair apply() while a snapshot lives (a scan worker's chunk, and
//    rows picked at random), with a deep copy of the map for scale;
//  - resident memory per file (row + entry) and what a recomputation adds
//    at its peak.
//
//   scanning-derived-bench [FILES]   (default 200000)
// Environment: TOLVANE_BENCH_COMPUTE_ONLY or TOLVANE_BENCH_APPLY_ONLY run
// only that part, for a profiler.

#include "scanning/DerivedAggregates.h"
#include "scanning/FileStatusCache.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <unistd.h>

namespace {

using namespace tolvane::scanning;
using Clock = std::chrono::steady_clock;
using compression = tolvane::compression::FileCompressionStatus;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Best of `runs` timings of fn, in ms.
double best(int runs, const std::function<void()>& fn) {
    double fastest = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        fn();
        fastest = std::min(fastest, ms(Clock::now() - start));
    }
    return fastest;
}

long statusField(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::strtol(line.c_str() + std::string(field).size(), nullptr, 10);
        }
    }
    return 0;
}
long rssKiB() {
    return statusField("VmRSS:");
}
long peakKiB() {
    return statusField("VmHWM:");
}
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

const char* const folderIDs[] = {"6F1C2A9E-3B4D-4E5F-8A7B-1C2D3E4F5A6B", "0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D",
                                 "9E8D7C6B-5A49-4837-A625-1403F2E1D0C9", "5B6C7D8E-9FA0-4B1C-8D3E-5F6A7B8C9D0E"};

struct World {
    std::vector<SharedDisplayRows> folders;
    std::vector<TopItemRef> items;
    FileStatusCache cache;
    std::size_t files = 0;
};

FileStatusEntry entryFor(std::mt19937_64& random) {
    const std::uint64_t size = 1000 + random() % 5'000'000;
    switch (random() % 6) {
    case 0:
    case 1:
        return FileStatusEntry::loaded(
            {compression::compressed(tolvane::codec::CompressionType::lzfseRsrc, size), size, size / 3});
    case 2:
    case 3: return FileStatusEntry::loaded({compression::uncompressed(), size, size});
    case 4: return FileStatusEntry::loaded({compression::incompressible(), size, size});
    default: return FileStatusEntry::error("Operation not permitted");
    }
}

// Rows and entries for `files` files; entries arrive in batches of 1000.
void build(World& world, std::size_t files) {
    std::mt19937_64 random(42);
    const char* const words[] = {"report", "document", "photo", "invoice", "notes", "draft", "backup", "design"};
    const char* const kinds[] = {"txt", "json", "psd", "png", "md", "pdf", "swift", "log"};
    std::vector<FileStatusCache::Update> batch;
    for (std::size_t folder = 0; folder < 4; ++folder) {
        const std::string root = "/home/morgan/Library/Projects/Archive-" + std::to_string(folder);
        DisplayRows rows;
        const std::size_t count = files / 4;
        rows.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::string name = std::string(words[random() % 8]) + "_" + std::to_string(i) + "." + kinds[i % 8];
            const std::string path = root + "/sub" + std::to_string(i % 97) + "/items/" + name;
            DisplayRow::Fields fields;
            fields.id = childRowID(folderIDs[folder], path);
            fields.displayName = name;
            fields.url = path;
            fields.mtime = DisplayRow::Date(std::chrono::seconds(1'700'000'000 + i));
            fields.logicalSize = 1000 + random() % 5'000'000;
            fields.stars = static_cast<std::int64_t>(i % 6);
            rows.emplace_back(fields);
            batch.push_back({std::string(rows.back().id()), entryFor(random), FileStatusCache::nextStamp()});
            if (batch.size() == 1000) {
                world.cache.apply(std::move(batch));
                batch.clear();
            }
        }
        world.folders.push_back(std::make_shared<const DisplayRows>(std::move(rows)));
        world.items.push_back(TopItemRef{registeredRowID(folderIDs[folder]), folderIDs[folder], "folder",
                                         "Archive of reports " + std::to_string(folder), root, 0});
        world.files += count;
    }
    world.cache.apply(std::move(batch));
}

DerivedAggregates::Input makeInput(World& world) {
    DerivedAggregates::Input input;
    input.topItems = world.items;
    for (std::size_t i = 0; i < world.folders.size(); ++i) {
        input.children.emplace(world.items[i].itemID, world.folders[i]);
    }
    input.entries = world.cache.entries();
    input.statusFilter = CompressionStatusFilter::uncompressed;
    input.searchQuery = "report";
    input.sortOrder = {{SortColumn::name, true}};
    return input;
}

// 1000 fresh results as a scan worker hands them over: a contiguous chunk
// of one folder's rows.
std::vector<FileStatusCache::Update> scanBatch(World& world, std::mt19937_64& random) {
    std::vector<FileStatusCache::Update> batch;
    batch.reserve(1000);
    const auto& rows = *world.folders[random() % world.folders.size()];
    const std::size_t first = rows.size() > 1000 ? random() % (rows.size() - 1000) : 0;
    for (std::size_t i = first; i < std::min(rows.size(), first + 1000); ++i) {
        batch.push_back({std::string(rows[i].id()), entryFor(random), FileStatusCache::nextStamp()});
    }
    return batch;
}

// The worst case: 1000 results for rows picked at random.
std::vector<FileStatusCache::Update> randomBatch(World& world, std::mt19937_64& random) {
    std::vector<FileStatusCache::Update> batch;
    batch.reserve(1000);
    for (int i = 0; i < 1000; ++i) {
        const auto& rows = *world.folders[random() % world.folders.size()];
        batch.push_back(
            {std::string(rows[random() % rows.size()].id()), entryFor(random), FileStatusCache::nextStamp()});
    }
    return batch;
}

// What the main view keeps of a computation.
struct ViewState {
    SharedDisplayRows displayRows;
    std::unordered_map<std::string, FolderAggregate> folderAggregates;
    DerivedAggregates::ReductionStats reductionStats;
    DerivedAggregates::CompressableTotals compressableTotals;
};

// The GUI thread's part of one recomputation, after a scan batch arrived
// while the previous computation held its snapshot: build the input (the
// snapshot folds that batch in), hand it off, store the four results.
// Best and worst of `runs`, in ms.
struct GuiShare {
    double best = 1e300;  // whole share
    double worst = 0;
    double input = 1e300;  // of which: building the input with its snapshot
    double store = 1e300;  // and storing the results (freeing the old ones)
};

GuiShare guiShare(World& world, int runs, bool batchBetween) {
    std::mt19937_64 random(7);
    ViewState state;
    GuiShare share;
    std::vector<double> inputs;
    std::vector<double> stores;
    for (int i = 0; i < runs; ++i) {
        DerivedAggregates::Result result;
        {
            DerivedAggregates::Input previous = makeInput(world);
            if (batchBetween) {
                world.cache.apply(scanBatch(world, random));
            }
            result = DerivedAggregates::compute(previous);
        }
        const auto start = Clock::now();
        auto input = std::make_unique<DerivedAggregates::Input>(makeInput(world));
        const auto built = Clock::now();
        // The old rows go to the next computation's worker to be freed
        // (DerivedComputation::retire).
        SharedDisplayRows retired = std::exchange(state.displayRows, std::move(result.displayRows));
        state.folderAggregates = std::move(result.folderAggregates);
        state.reductionStats = result.reductionStats;
        state.compressableTotals = result.compressableTotals;
        const auto stored = Clock::now();
        share.best = std::min(share.best, ms(stored - start));
        share.worst = std::max(share.worst, ms(stored - start));
        inputs.push_back(ms(built - start));
        stores.push_back(ms(stored - built));
        input.reset();  // the worker's, on its own thread
        retired.reset();
    }
    std::sort(inputs.begin(), inputs.end());
    std::sort(stores.begin(), stores.end());
    share.input = inputs[inputs.size() / 2];
    share.store = stores[stores.size() / 2];
    return share;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t files = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200'000;
    {
        std::ifstream load("/proc/loadavg");
        std::string text;
        std::getline(load, text);
        std::printf("cores online: %ld, load average: %s\n", ::sysconf(_SC_NPROCESSORS_ONLN), text.c_str());
    }

    const long rssBefore = rssKiB();
    auto world = std::make_unique<World>();
    build(*world, files);
    const long rssAfter = rssKiB();
    const double bytesPerFile = static_cast<double>(rssAfter - rssBefore) * 1024.0 / static_cast<double>(world->files);
    std::printf("files: %zu in 4 folders, status entries: %zu\n", world->files, world->cache.entryCount());
    std::printf("memory: %.0f bytes per loaded, inspected file (row + entry, RSS growth %.1f MiB)\n", bytesPerFile,
                static_cast<double>(rssAfter - rssBefore) / 1024.0);

    std::uint64_t sink = 0;
    resetPeak();
    const long beforeCompute = rssKiB();
    {
        const auto result = DerivedAggregates::compute(makeInput(*world));
        sink += result.displayRows->size();
    }
    const long peak = peakKiB();
    std::printf("a recomputation adds at its peak: %.1f MiB = %.1f %% of the rows and entries\n",
                static_cast<double>(peak - beforeCompute) / 1024.0,
                100.0 * static_cast<double>(peak - beforeCompute) / static_cast<double>(rssAfter - rssBefore));

    {
        const StatusEntries snapshot = world->cache.entries();
        const auto barePass = [&] {
            std::uint64_t sum = 0;
            for (const auto& folder : world->folders) {
                for (const auto& row : *folder) {
                    if (const auto* stored = snapshot.find(row.statusKey()); stored && stored->entry.isLoaded()) {
                        sum += stored->entry.loadedInfo()->logicalSize;
                    }
                }
            }
            sink += sum;
        };
        DerivedAggregates::Input input = makeInput(*world);
        DerivedAggregates::Input plain = makeInput(*world);
        plain.statusFilter = CompressionStatusFilter::all;
        plain.searchQuery.clear();
        std::size_t shown = 0;
        const auto filteredPass = [&] {
            const auto result = DerivedAggregates::compute(input);
            shown = 0;
            for (const auto& row : *result.displayRows) {
                shown += row.children() ? row.children()->size() : 0;
            }
        };
        const auto plainPass = [&] { sink += DerivedAggregates::compute(plain).displayRows->size(); };
        if (std::getenv("TOLVANE_BENCH_APPLY_ONLY") != nullptr) {  // for profiling
            std::mt19937_64 random(3);
            for (int round = 0; round < 300; ++round) {
                const StatusEntries held = world->cache.entries();
                world->cache.apply(scanBatch(*world, random));
            }
            return 0;
        }
        if (std::getenv("TOLVANE_BENCH_COMPUTE_ONLY") != nullptr) {  // for profiling
            for (int i = 0; i < 30; ++i) {
                filteredPass();
            }
            return 0;
        }
        // Interleaved, so that all three see the same load.
        double bare = 1e300;
        double filtered = 1e300;
        double unfiltered = 1e300;
        for (int i = 0; i < 9; ++i) {
            bare = std::min(bare, best(1, barePass));
            filtered = std::min(filtered, best(1, filteredPass));
            unfiltered = std::min(unfiltered, best(1, plainPass));
        }
        std::printf("bare pass (one lookup per row): %.1f ms\n", bare);
        std::printf(
            "compute, status filter + search \"report\", by name: %.1f ms = %.2fx the bare pass (%zu rows listed)\n",
            filtered, filtered / bare, shown);
        std::printf("compute, no filter: %.1f ms = %.2fx the bare pass\n", unfiltered, unfiltered / bare);
    }  // the snapshots above are released, as the window releases a computation's

    // A scan batch while a snapshot lives (the first write after the
    // snapshot starts the overlay), and while a second snapshot shares the
    // overlay that 5,000 earlier results built up. Best and median of 9.
    {
        std::mt19937_64 random(3);
        std::vector<double> first;
        std::vector<double> shared;
        std::vector<double> lookups;
        std::vector<double> scattered;
        for (int round = 0; round < 9; ++round) {
            const StatusEntries held = world->cache.entries();
            auto batch = scanBatch(*world, random);
            auto start = Clock::now();
            std::uint64_t kinds = 0;
            for (const auto& update : batch) {
                kinds += static_cast<std::uint64_t>(world->cache.entry(update.key).kind());
            }
            lookups.push_back(ms(Clock::now() - start));
            sink += kinds;
            batch = randomBatch(*world, random);
            start = Clock::now();
            world->cache.apply(std::move(batch));
            scattered.push_back(ms(Clock::now() - start));
            batch = scanBatch(*world, random);
            start = Clock::now();
            world->cache.apply(std::move(batch));
            first.push_back(ms(Clock::now() - start));
            for (int i = 0; i < 4; ++i) {
                world->cache.apply(scanBatch(*world, random));
            }
            const StatusEntries second = world->cache.entries();
            batch = scanBatch(*world, random);
            start = Clock::now();
            world->cache.apply(std::move(batch));
            shared.push_back(ms(Clock::now() - start));
        }
        std::sort(first.begin(), first.end());
        std::sort(lookups.begin(), lookups.end());
        std::sort(scattered.begin(), scattered.end());
        std::printf("1,000-pair apply of rows picked at random while a snapshot lives: %.3f ms (median %.3f)\n",
                    scattered.front(), scattered[scattered.size() / 2]);
        std::printf("for scale, 1,000 lookups of rows picked at random: %.3f ms (median %.3f)\n", lookups.front(),
                    lookups[lookups.size() / 2]);
        std::sort(shared.begin(), shared.end());
        std::printf(
            "1,000-pair apply of a scan chunk while a snapshot lives: %.3f ms (median %.3f); with a 5,000-entry overlay "
            "shared: %.3f ms (median %.3f)\n",
            first.front(), first[first.size() / 2], shared.front(), shared[shared.size() / 2]);
    }
    {
        StatusEntries::Map copy;
        world->cache.entries().forEach(
            [&](std::string_view key, const StampedStatusEntry& stored) { copy.emplace(key, stored); });
        const auto start = Clock::now();
        const StatusEntries::Map deep = copy;
        std::printf("for scale, a deep copy of the map: %.1f ms (%zu entries)\n", ms(Clock::now() - start),
                    deep.size());
    }

    auto small = std::make_unique<World>();
    build(*small, 2000);
    for (const bool batchBetween : {true, false}) {
        const GuiShare large = guiShare(*world, 15, batchBetween);
        const GuiShare little = guiShare(*small, 15, batchBetween);
        std::printf(
            "GUI-thread share per recomputation, %s (best of 15): %.3f ms (worst %.3f; input %.3f, storing "
            "%.3f) at %zu rows; %.3f ms (worst %.3f; input %.3f, storing %.3f) at 2,000 rows: %.2fx\n",
            batchBetween ? "a 1,000-result batch folded in" : "no write since the last one", large.best, large.worst,
            large.input, large.store, world->files, little.best, little.worst, little.input, little.store,
            large.best / little.best);
    }
    std::fprintf(stderr, "(%llu)\n", static_cast<unsigned long long>(sink));
    return 0;
}
