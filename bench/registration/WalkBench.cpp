// Compares the file search and the folder count with
//   find DIR -type f -printf '%s %T@\n'
// on one tree of 200,000 files (nested folders, mixed sizes; sparse, so the
// tree costs no disk space), in one run. Each walk runs five times with a
// warm cache, alternating with find; the best time of each counts.
//
//   registration-walk-bench [DIR]   (default: a new folder under /tmp,
//                                    removed afterwards)
//
// Prints the times and speed ratios (find's time / ours: 1.0 is as fast as
// find, above 1.0 faster). Exit status 1 when a ratio is below 0.8.

#include "registration/FileSystemSearcher.h"
#include "registration/FolderFileCounter.h"

#include "common/BenchTree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
double bestSeconds(int runs, const std::function<void()>& work) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path root;
    const auto chosen = tolvane::bench::benchFolder(argc, argv, "/tmp/tolvane-walk-bench-XXXXXX");
    if (!chosen)
        return 2;
    root = chosen->path;
    const bool temporary = chosen->temporary;
    if (std::filesystem::is_empty(root)) {
        std::printf("building %d files in %s ...\n", tolvane::bench::fileCount, root.c_str());
        tolvane::bench::buildTree(root);
    }

    const std::string findCommand = "find '" + root.native() + "' -type f -printf '%s %T@\\n' > /dev/null";
    const auto runFind = [&] {
        if (std::system(findCommand.c_str()) != 0) {
            std::fprintf(stderr, "find failed\n");
            std::exit(2);
        }
    };
    runFind();  // warm the cache

    using namespace tolvane::registration;
    SearchCriteria criteria;
    criteria.rootURL = root;
    criteria.recursive = true;
    const FileSystemSearcher searcher(alwaysNotCompressed);
    std::size_t found = 0;
    std::int64_t counted = 0;

    double find = 1e300;
    double search = 1e300;
    double count = 1e300;
    for (int round = 0; round < 5; ++round) {
        find = std::min(find, bestSeconds(1, runFind));
        search = std::min(search, bestSeconds(1, [&] { found = searcher.search(criteria).size(); }));
        count = std::min(count, bestSeconds(1, [&] { counted = FolderFileCounter().count(root, true); }));
    }

    std::printf("files found by the search: %zu, counted: %lld\n", found, static_cast<long long>(counted));
    std::printf("find -type f -printf: %.3f s\n", find);
    std::printf("search:               %.3f s  speed ratio %.2f\n", search, find / search);
    std::printf("count:                %.3f s  speed ratio %.2f\n", count, find / count);
    if (temporary) {
        std::filesystem::remove_all(root);
    }
    return (find / search >= 0.8 && find / count >= 0.8) ? 0 : 1;
}
