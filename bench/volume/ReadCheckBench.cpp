// read-check-bench [--a PROGRAM] [--b PROGRAM] [--runs N] [--mib M] [--files F]
//
// What checking the volume's stored forms on every read costs readers: a
// sequential read of one compressed file (M MiB of text, 200 by default),
// with its decoded pages evicted from the kernel's cache but its fork
// cached (so the figure is the volume's own work: reading, checking and
// decoding), and a cold `tar -cf - TREE | cat >/dev/null` of a tree of F
// compressed files (1500 by default; every cache dropped first, so the tree
// comes from the disk). tar writes into a pipe: writing to /dev/null itself,
// GNU tar would not read the files.
//
// With --a and --b (two builds of the volume program, e.g. main's and this
// one), both are mounted at once, each with its own copy of the data, and
// measured alternately run by run; the medians of the runs (3 by default)
// and the ratio B / A are printed. Without them, this build's volume alone.

#include "common/BenchFigures.h"
#include "compression/codec/DecmpfsHeader.h"
#include "compression/codec/DecmpfsResourceFork.h"
#include "platform/Platform.h"
#include "support/MountedVolume.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace pf = tolvane::platform;
namespace codec = tolvane::codec;
using tolvane::bench::loadAverage;
using tolvane::bench::median;
using tolvane::testsupport::MountedVolume;
using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const char* what) {
    std::perror(what);
    std::exit(1);
}

std::vector<std::byte> textContent(std::size_t size, std::uint64_t seed) {
    static const char* const kWords[] = {"alpha ",     "beta ",     "gamma ",         "delta ",
                                         "status=ok ", "value=42 ", "path=/var/log ", "\n"};
    std::vector<std::byte> out;
    out.reserve(size + 16);
    std::uint64_t state = 0x9e3779b97f4a7c15ULL ^ seed;
    while (out.size() < size) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        for (const char* p = kWords[state % 8]; *p != '\0'; ++p)
            out.push_back(static_cast<std::byte>(*p));
    }
    out.resize(size);
    return out;
}

struct Compressed {
    std::size_t size;
    std::vector<std::byte> fork;
};

// A compressed file as the engine leaves it, made through the volume.
void makeCompressed(const fs::path& path, const Compressed& file) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::close(fd) != 0)
        fail("create");
    const auto header = codec::DecmpfsHeader(codec::CompressionType::lzfseRsrc, file.size).encoded();
    if (pf::setxattr(path.c_str(), pf::kDecmpfsXattr, header.data(), header.size(), 0, 0) != 0 ||
        pf::setxattr(path.c_str(), pf::kResourceForkXattr, file.fork.data(), file.fork.size(), 0, 0) != 0 ||
        pf::chflags(path.c_str(), pf::UF_COMPRESSED) != 0) {
        fail("compress");
    }
}

void readWhole(const fs::path& path, std::size_t expected) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail("open for reading");
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    std::vector<char> buffer(1u << 20);
    std::size_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0)
            fail("read");
        if (n == 0)
            break;
        total += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (total != expected) {
        std::fprintf(stderr, "read %zu bytes, expected %zu\n", total, expected);
        std::exit(1);
    }
}

void dropCaches() {
    ::sync();
    const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
    if (fd < 0 || ::write(fd, "3", 1) != 1)
        fail("drop caches (needs root)");
    ::close(fd);
}

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

struct Side {
    const char* label;
    std::unique_ptr<MountedVolume> volume;
    std::vector<double> readMiBs;
    std::vector<double> tarSeconds;
};

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    std::size_t mib = 200;
    std::size_t files = 1500;
    std::string programA, programB;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else if (arg == "--mib" && i + 1 < argc) {
            mib = std::strtoul(argv[++i], nullptr, 10);
        } else if (arg == "--files" && i + 1 < argc) {
            files = std::strtoul(argv[++i], nullptr, 10);
        } else if (arg == "--a" && i + 1 < argc) {
            programA = argv[++i];
        } else if (arg == "--b" && i + 1 < argc) {
            programB = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--a PROGRAM] [--b PROGRAM] [--runs N] [--mib M] [--files F]\n", argv[0]);
            return 2;
        }
    }
    if (auto reason = MountedVolume::unavailableReason()) {
        std::printf("read-check-bench: skipped: %s\n", reason->c_str());
        return 0;
    }
    const bool compares = !programA.empty() && !programB.empty();
    std::vector<Side> sides;
    sides.push_back({compares ? "A" : "volume",
                     std::make_unique<MountedVolume>(compares ? fs::path(programA) : MountedVolume::program()),
                     {},
                     {}});
    if (compares)
        sides.push_back({"B", std::make_unique<MountedVolume>(fs::path(programB)), {}, {}});

    const std::size_t bigSize = mib << 20;
    const Compressed big{bigSize, codec::DecmpfsResourceFork::encodeLZFSE(textContent(bigSize, 1))};
    // The tree: files of 8 KiB to about 200 KiB in 30 folders.
    std::vector<Compressed> kinds;
    for (std::size_t k = 0; k < 8; ++k) {
        const std::size_t size = (8u << 10) + k * (24u << 10) + 123;
        kinds.push_back({size, codec::DecmpfsResourceFork::encodeLZFSE(textContent(size, 100 + k))});
    }
    for (Side& side : sides) {
        makeCompressed(side.volume->path() / "big.txt", big);
        for (std::size_t i = 0; i < files; ++i) {
            const fs::path folder = side.volume->path() / "tree" / ("folder-" + std::to_string(i % 30));
            fs::create_directories(folder);
            makeCompressed(folder / ("file-" + std::to_string(i) + ".log"), kinds[i % kinds.size()]);
        }
    }
    std::printf("compressed %zu MiB file (fork %zu bytes); tree of %zu compressed files\n", mib, big.fork.size(),
                files);
    for (int run = 0; run < runs; ++run) {
        for (std::size_t k = 0; k < sides.size(); ++k) {
            Side& side = sides[(k + static_cast<std::size_t>(run)) % sides.size()];
            readWhole(side.volume->path() / "big.txt", bigSize);  // the fork into the cache
            const auto readStart = Clock::now();
            readWhole(side.volume->path() / "big.txt", bigSize);
            side.readMiBs.push_back(static_cast<double>(mib) / seconds(readStart));
            dropCaches();
            const std::string command = "tar -cf - -C '" + side.volume->path().string() + "' tree | cat >/dev/null";
            const auto tarStart = Clock::now();
            if (std::system(command.c_str()) != 0)
                fail("tar");
            side.tarSeconds.push_back(seconds(tarStart));
            std::printf("run %d %s load=%.2f: read %.0f MiB/s, cold tar %.3f s\n", run + 1, side.label, loadAverage(),
                        side.readMiBs.back(), side.tarSeconds.back());
        }
    }
    for (const Side& side : sides) {
        std::printf("%s medians: sequential read %.0f MiB/s, cold tar %.3f s\n", side.label, median(side.readMiBs),
                    median(side.tarSeconds));
    }
    if (compares) {
        std::printf("B/A: read speed %.3f, tar time %.3f; load=%.2f\n",
                    median(sides[1].readMiBs) / median(sides[0].readMiBs),
                    median(sides[1].tarSeconds) / median(sides[0].tarSeconds), loadAverage());
    }
    return 0;
}
