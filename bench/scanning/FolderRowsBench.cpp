// scanning-folder-rows-bench [FOLDER] [ROUNDS]: the two worker steps of a
// folder load on the benchmarks' sparse tree (FOLDER, or a fresh one under
// /tmp): the recursive listing and the work-file check and the building of the file rows from it,
// each as CPU time of the thread that does it (median of ROUNDS, default
// 7), with the load average beside them.

#include "common/BenchFigures.h"
#include "../common/BenchTree.h"
#include "registration/FileSystemSearcher.h"
#include "scanning/FolderLoad.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

using tolvane::bench::loadAverage;
using tolvane::bench::median;

using namespace tolvane;

double threadSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    const auto folder = bench::benchFolder(argc, argv, "/tmp/tolvane-folder-rows-XXXXXX");
    if (!folder) {
        return 2;
    }
    if (folder->temporary) {
        bench::buildTree(folder->path);
    }
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    registration::SearchCriteria criteria;
    criteria.rootURL = folder->path;
    criteria.recursive = true;
    criteria.excludeHidden = true;
    const std::string itemID = "00000000-0000-4000-8000-000000000000";
    const scanning::StatusEntries entries;
    std::vector<double> listing;
    std::vector<double> building;
    std::size_t count = 0;
    std::size_t workFileCount = 0;
    for (int round = 0; round < rounds; ++round) {
        double start = threadSeconds();
        const auto files = registration::FileSystemSearcher(registration::alwaysNotCompressed).search(criteria);
        listing.push_back(threadSeconds() - start);
        start = threadSeconds();
        const auto workFiles = scanning::folderWorkFiles(files);
        const scanning::DisplayRows rows = scanning::folderChildRows(itemID, files, entries);
        building.push_back(threadSeconds() - start);
        count = rows.size();
        workFileCount = workFiles.size();
    }
    std::printf("files=%zu work files=%zu rounds=%d load=%.2f\n", count, workFileCount, rounds, loadAverage());
    std::printf("listing CPU: %.3f s (median), rows CPU: %.3f s (median), rows per listing %.2f\n", median(listing),
                median(building), median(building) / median(listing));
    if (folder->temporary) {
        std::filesystem::remove_all(folder->path);
    }
    return 0;
}
