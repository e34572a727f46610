// check-bench [FILES]: builds a tree of FILES (default 16,000) compressed
// text files through a mounted volume (four in five in the inline form, 2-12
// KiB; one in five in the resource-fork form, 64-192 KiB), then measures
//  - reading every file whole through a freshly mounted volume, in the order
//    a walk lists them, on one thread (as cp -r or tar read them),
//  - brisma-volume --check on the unmounted backing directory, on every core
//    and on one core.
// Each figure is the median of three runs, with the backing files in the
// page cache for both: the figures compare the work, not the disk. The ratio
// is the time through the volume over the time of the check.

#include "common/BenchFigures.h"
#include "common/VolumeFiles.h"
#include "compression/codec/DecmpfsHeader.h"
#include "compression/codec/DecmpfsInline.h"
#include "compression/codec/DecmpfsResourceFork.h"
#include "support/MountedVolume.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace codec = tolvane::codec;
using tolvane::bench::fail;
using tolvane::bench::seconds;
using tolvane::bench::textContent;

constexpr int kVariants = 64;  // distinct contents per form, encoded once

struct Encoded {
    std::size_t size = 0;
    std::vector<std::byte> attribute;
    std::vector<std::byte> fork;  // empty for the inline form
};

std::vector<Encoded> encodeVariants() {
    std::vector<Encoded> variants(2 * kVariants);
    std::mt19937_64 random(7);
    for (int i = 0; i < kVariants; ++i) {
        const std::size_t small = 2048 + random() % (10 * 1024);
        const std::size_t large = 65536 + random() % (128 * 1024);
        const auto forkForm = [](std::size_t size, std::uint64_t seed) {
            const auto header = codec::DecmpfsHeader(codec::CompressionType::lzfseRsrc, size).encoded();
            return Encoded{
                size, {header.begin(), header.end()}, codec::DecmpfsResourceFork::encodeLZFSE(textContent(size, seed))};
        };
        variants[i] = {small, codec::DecmpfsInline::encodeLZFSE(textContent(small, 2 * i)), {}};
        // As the engine does: a form too large for the attribute goes to the fork.
        if (variants[i].attribute.size() > codec::DecmpfsInline::maxXattrSize)
            variants[i] = forkForm(small, 2 * i);
        variants[kVariants + i] = forkForm(large, 2 * i + 1);
    }
    return variants;
}

std::string fileName(int index) {
    return "top-" + std::to_string(index / 1000) + "/mid-" + std::to_string(index / 100 % 10) + "/file-" +
           std::to_string(index) + ".log";
}

// Every file under `root` read whole, in listing order; returns the bytes.
std::uint64_t readTree(const fs::path& root) {
    std::uint64_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file())
            continue;
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            fail("open");
        total += tolvane::bench::readToEnd(fd);
        ::close(fd);
    }
    return total;
}

}  // namespace

int main(int argc, char* argv[]) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 16000;
    if (const auto reason = tolvane::testsupport::MountedVolume::unavailableReason()) {
        std::fprintf(stderr, "%s\n", reason->c_str());
        return 1;
    }
    tolvane::testsupport::MountedVolume volume;
    const std::vector<Encoded> variants = encodeVariants();
    std::uint64_t contentBytes = 0;
    std::mt19937_64 random(11);
    std::vector<int> formOf(static_cast<std::size_t>(files));
    for (int i = 0; i < files; ++i) {
        const int variant = static_cast<int>(random() % kVariants) + (random() % 5 == 0 ? kVariants : 0);
        formOf[static_cast<std::size_t>(i)] = variant;
        contentBytes += variants[static_cast<std::size_t>(variant)].size;
    }
    for (int i = 0; i < files; i += 100)
        fs::create_directories((volume.path() / fileName(i)).parent_path());
    const double buildSeconds = seconds([&] {
        tolvane::bench::forEachOnThreads(files, 8, [&](int i) {
            const Encoded& form = variants[static_cast<std::size_t>(formOf[static_cast<std::size_t>(i)])];
            tolvane::bench::makeCompressedFile(volume.path() / fileName(i), form.attribute, form.fork);
        });
    });
    std::printf("tree: %d compressed files, %.0f MiB of content (built in %.1f s)\n", files,
                static_cast<double>(contentBytes) / (1 << 20), buildSeconds);

    // Warm the backing files, then read through a fresh mount each time (the
    // kernel keeps no decoded page across a mount).
    (void)readTree(volume.path());
    std::vector<double> throughVolume;
    for (int run = 0; run < 3; ++run) {
        volume.restart();
        throughVolume.push_back(seconds([&] {
            if (readTree(volume.path()) != contentBytes) {
                std::fprintf(stderr, "the volume read other than the content\n");
                std::exit(1);
            }
        }));
    }

    // Unmounted as users do; the check waits for nothing after that.
    tolvane::bench::unmountAsUser(volume.path(), volume.backing());
    const std::string command = "'" + tolvane::testsupport::MountedVolume::program().string() + "' --check '" +
                                volume.backing().string() + "' > /dev/null";
    const auto timeCheck = [&](const std::string& prefix) {
        std::vector<double> runs;
        for (int run = 0; run < 3; ++run) {
            runs.push_back(seconds([&] {
                if (std::system((prefix + command).c_str()) != 0) {
                    std::fprintf(stderr, "the check found problems in a clean tree\n");
                    std::exit(1);
                }
            }));
        }
        return tolvane::bench::median(runs);
    };
    const double checkAll = timeCheck("");
    const double checkOne = timeCheck("taskset -c 0 ");

    const double volumeSeconds = tolvane::bench::median(throughVolume);
    const double mib = static_cast<double>(contentBytes) / (1 << 20);
    std::printf("load average %.1f\n", tolvane::bench::loadAverage());
    std::printf("  read through the volume, one thread   %6.2f s  %7.0f files/s  %6.0f MiB/s\n", volumeSeconds,
                files / volumeSeconds, mib / volumeSeconds);
    std::printf("  --check, every core                   %6.2f s  %7.0f files/s  %6.0f MiB/s  ratio %.1f\n", checkAll,
                files / checkAll, mib / checkAll, volumeSeconds / checkAll);
    std::printf("  --check, one core                     %6.2f s  %7.0f files/s  %6.0f MiB/s  ratio %.1f\n", checkOne,
                files / checkOne, mib / checkOne, volumeSeconds / checkOne);
    return 0;
}
