// restore-bench [FILES]: a folder of FILES (default 100,000) compressed files
// made through a mounted volume, then measures
//  - renaming that folder through the volume (median of three renames): the
//    records inside keep the place they were written at, so a rename costs
//    what it costs on the backing directory, whatever the folder holds;
//  - after a restore (the private folder copied, so that every record comes
//    from another directory) with each record naming the folder's old name:
//    the first read, which walks the backing directory once to find the
//    files that carry the same id, and the reads of the next files, which
//    do not walk again.

#include "common/BenchFigures.h"
#include "common/VolumeFiles.h"
#include "compression/codec/DecmpfsInline.h"
#include "support/MountedVolume.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tolvane::bench::fail;
using tolvane::bench::seconds;

std::string fileName(int index) {
    return "sub-" + std::to_string(index / 1000) + "/file-" + std::to_string(index) + ".log";
}

}  // namespace

int main(int argc, char* argv[]) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
    if (const auto reason = tolvane::testsupport::MountedVolume::unavailableReason()) {
        std::fprintf(stderr, "%s\n", reason->c_str());
        return 1;
    }
    tolvane::testsupport::MountedVolume volume;
    const std::vector<std::byte> content = tolvane::bench::textContent(4096, 3);
    const std::vector<std::byte> attribute = tolvane::codec::DecmpfsInline::encodeLZFSE(content);
    const fs::path folder = volume.path() / "place" / "dA";
    for (int i = 0; i < files; i += 1000)
        fs::create_directories((folder / fileName(i)).parent_path());
    const double buildSeconds = seconds([&] {
        tolvane::bench::forEachOnThreads(
            files, 8, [&](int i) { tolvane::bench::makeCompressedFile(folder / fileName(i), attribute); });
    });
    std::printf("folder: %d compressed files (made in %.1f s)\n", files, buildSeconds);

    // Renamed back and forth, ending under the new name; no file inside is
    // looked up after the first rename.
    std::vector<double> renames;
    const char* names[] = {"dB", "dA", "dB"};
    fs::path at = folder;
    for (const char* name : names) {
        const fs::path to = volume.path() / "place" / name;
        renames.push_back(seconds([&] { fs::rename(at, to); }));
        at = to;
    }
    tolvane::bench::unmountAsUser(volume.path(), volume.backing());

    // A restore as the volume sees it: a private folder that is a copy.
    const fs::path store = volume.backing() / ".brisma-volume";
    const fs::path aside = volume.backing() / "store-aside";
    fs::rename(store, aside);
    const double copySeconds = seconds([&] {
        if (std::system(("cp -a '" + aside.string() + "' '" + store.string() + "'").c_str()) != 0)
            fail("cp -a");
    });
    fs::remove_all(aside);
    volume.restart();
    const fs::path restored = volume.path() / "place" / "dB";
    const double first = seconds([&] { tolvane::bench::readWhole(restored / fileName(0), content.size()); });
    std::vector<double> next;
    for (int i = 1; i < 21 && i < files; ++i) {
        const fs::path file = restored / fileName(i * (files / 21));
        next.push_back(seconds([&] { tolvane::bench::readWhole(file, content.size()); }));
    }
    std::printf("load average %.1f\n", tolvane::bench::loadAverage());
    std::printf("  rename of the folder through the volume    %8.3f ms (median of 3)\n",
                tolvane::bench::median(renames) * 1e3);
    std::printf("  private folder copied in                   %8.1f s\n", copySeconds);
    std::printf("  first read after the restore (one walk)    %8.3f s\n", first);
    std::printf("  next reads, each                           %8.3f ms (median of %zu)\n",
                tolvane::bench::median(next) * 1e3, next.size());
    return 0;
}
