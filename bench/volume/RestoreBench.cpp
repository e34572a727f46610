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
#include "platform/Platform.h"
#include "support/MountedVolume.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace pf = tolvane::platform;
using tolvane::bench::fail;

double seconds(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string fileName(int index) {
    return "sub-" + std::to_string(index / 1000) + "/file-" + std::to_string(index) + ".log";
}

void unmount(tolvane::testsupport::MountedVolume& volume) {
    if (std::system(("fusermount3 -u '" + volume.path().string() + "'").c_str()) != 0)
        fail("fusermount3");
    const int lock = ::open((volume.backing() / ".brisma-volume" / "lock").c_str(), O_RDONLY | O_CLOEXEC);
    if (lock < 0 || ::flock(lock, LOCK_SH) != 0)
        fail("wait for the volume's end");
    ::close(lock);
}

std::uint64_t readWhole(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail("open");
    const std::uint64_t n = tolvane::bench::readToEnd(fd);
    ::close(fd);
    return n;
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
        std::atomic<int> next{0};
        std::vector<std::jthread> writers;
        for (int t = 0; t < 8; ++t) {
            writers.emplace_back([&] {
                for (int i; (i = next.fetch_add(1)) < files;) {
                    const fs::path path = folder / fileName(i);
                    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                    if (fd < 0 || ::close(fd) != 0)
                        fail("create");
                    if (pf::setxattr(path.c_str(), pf::kDecmpfsXattr, attribute.data(), attribute.size(), 0, 0) != 0 ||
                        pf::chflags(path.c_str(), pf::UF_COMPRESSED) != 0)
                        fail("compress");
                }
            });
        }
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
    unmount(volume);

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
    const double first = seconds([&] {
        if (readWhole(restored / fileName(0)) != content.size())
            fail("the first file read other than its content");
    });
    std::vector<double> next;
    for (int i = 1; i < 21 && i < files; ++i) {
        next.push_back(seconds([&] {
            if (readWhole(restored / fileName(i * (files / 21))) != content.size())
                fail("a file read other than its content");
        }));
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
