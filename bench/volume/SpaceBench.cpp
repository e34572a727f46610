// What compressing a real tree gains on the backing disk, against every
// figure the application shows for it.
//
//   space-bench [--source DIR] [--threads N] [--volume PROGRAM]
//
// Copies DIR (default /usr/share/doc) through a freshly mounted volume,
// compresses every regular file of at least 4096 bytes with the engine (N
// threads, default 4), and prints:
//   - `du` through the mount against `du` of the backing directory, the
//     private folder included, before and after: the disk's gain;
//   - what the run reports saved (the sum of bytes before - bytes after of
//     its successes, as the finished sheet and the history count it);
//   - what the bottom bar's current reduction counts for the same files
//     afterwards (logical - allocated of each compressed file, as inspected);
//   - the tree's ratio as the table's folder row computes it (allocated /
//     logical of every file), and how many files the history and the table
//     give different sizes after;
//   - how long a walk that stats every file takes through a fresh mount.
// --volume runs another build's volume program, to compare two builds.

#include "compression/FileCompressionInspector.h"
#include "compression/FileCompressor.h"
#include "support/MountedVolume.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tolvane;

// Allocated bytes of everything under `root`, each inode once, as `du`.
std::int64_t duBytes(const fs::path& root) {
    std::set<std::pair<dev_t, ino_t>> seen;
    std::int64_t blocks = 0;
    const auto add = [&](const fs::path& path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && seen.emplace(st.st_dev, st.st_ino).second)
            blocks += st.st_blocks;
    };
    add(root);
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error))
        add(it->path());
    return blocks * 512;
}

double mb(std::int64_t bytes) {
    return static_cast<double>(bytes) / 1e6;
}

struct Outcome {
    compression::CompressionResult result;
    bool succeeded = false;
    std::string failure;
};

}  // namespace

int main(int argc, char** argv) {
    fs::path source = "/usr/share/doc";
    int threads = 4;
    std::optional<fs::path> volumeProgram;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--source") == 0)
            source = argv[i + 1];
        else if (std::strcmp(argv[i], "--threads") == 0)
            threads = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--volume") == 0)
            volumeProgram = argv[i + 1];
    }
    if (const auto reason = testsupport::MountedVolume::unavailableReason()) {
        std::printf("no volume here: %s\n", reason->c_str());
        return 0;
    }
    testsupport::MountedVolume volume(volumeProgram.value_or(testsupport::MountedVolume::program()));
    const fs::path tree = volume.path() / "tree";
    const std::string copy = "cp -r --preserve=mode,timestamps '" + source.native() + "' '" + tree.native() + "'";
    if (std::system(copy.c_str()) != 0)
        std::printf("the copy reported errors (unreadable files are left out)\n");

    std::vector<fs::path> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(tree, error), end; !error && it != end; it.increment(error)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_size >= 4096)
            files.push_back(it->path());
    }
    const std::int64_t mountBefore = duBytes(volume.path());
    const std::int64_t backingBefore = duBytes(volume.backing());

    std::vector<Outcome> outcomes(files.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            compression::FileCompressor compressor;
            for (std::size_t i = next++; i < files.size(); i = next++) {
                try {
                    outcomes[i].result = compressor.compress(files[i]);
                    outcomes[i].succeeded = true;
                } catch (const compression::FileCompressionError& failure) {
                    outcomes[i].failure = std::string(compression::caseName(failure.kind()));
                }
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();

    std::int64_t reported = 0;
    std::int64_t currentReduction = 0;
    std::uint64_t treeLogical = 0;
    std::uint64_t treePhysical = 0;
    std::size_t succeeded = 0;
    std::size_t disagreeing = 0;
    std::map<std::string, std::size_t> failures;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const Outcome& outcome = outcomes[i];
        if (!outcome.succeeded) {
            ++failures[outcome.failure];
            continue;
        }
        ++succeeded;
        reported += std::max<std::int64_t>(0, outcome.result.bytesBefore - outcome.result.bytesAfter);
        const auto info = compression::FileCompressionInspector::inspect(files[i]);
        const auto saved = static_cast<std::int64_t>(info.logicalSize) - static_cast<std::int64_t>(info.physicalSize);
        currentReduction += std::max<std::int64_t>(0, saved);
        if (static_cast<std::int64_t>(info.physicalSize) != outcome.result.bytesAfter)
            ++disagreeing;
    }
    for (fs::recursive_directory_iterator it(tree, error), end; !error && it != end; it.increment(error)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        try {
            const auto info = compression::FileCompressionInspector::inspect(it->path());
            treeLogical += info.logicalSize;
            treePhysical += info.physicalSize;
        } catch (...) {
        }
    }
    const std::int64_t mountAfter = duBytes(volume.path());
    const std::int64_t backingAfter = duBytes(volume.backing());
    // A walk that stats every file through a volume that knows none of them
    // yet (the backing directory's pages are cached by now).
    std::vector<double> walks;
    for (int round = 0; round < 5; ++round) {
        volume.restart();
        const auto started = std::chrono::steady_clock::now();
        (void)duBytes(volume.path());
        walks.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    std::sort(walks.begin(), walks.end());

    std::printf("source %s: %zu files of 4096 bytes or more, %zu compressed\n", source.c_str(), files.size(),
                succeeded);
    for (const auto& [kind, count] : failures)
        std::printf("  left as they were: %zu %s\n", count, kind.c_str());
    std::printf("du before: through the mount %.1f MB, backing directory %.1f MB\n", mb(mountBefore),
                mb(backingBefore));
    std::printf("du after:  through the mount %.1f MB, backing directory %.1f MB (%+.2f %%)\n", mb(mountAfter),
                mb(backingAfter),
                100.0 * static_cast<double>(mountAfter - backingAfter) / static_cast<double>(backingAfter));
    std::printf("gained: on the backing disk %.1f MB, through the mount %.1f MB\n", mb(backingBefore - backingAfter),
                mb(mountBefore - mountAfter));
    std::printf("saved as the run reports it (sheet, history): %.1f MB\n", mb(reported));
    std::printf("current reduction of the compressed files (bottom bar): %.1f MB\n", mb(currentReduction));
    std::printf("compressed files whose table size differs from their history size: %zu\n", disagreeing);
    std::printf("tree: logical %.1f MB, allocated %.1f MB, ratio %.3f\n", mb(static_cast<std::int64_t>(treeLogical)),
                mb(static_cast<std::int64_t>(treePhysical)),
                treeLogical == 0 ? 0.0 : static_cast<double>(treePhysical) / static_cast<double>(treeLogical));
    std::printf("du walk through a fresh mount: median %.3f s (range %.3f-%.3f s, 5 rounds)\n", walks[2], walks.front(),
                walks.back());
    return 0;
}
