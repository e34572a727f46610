// replace-bench [--files N] [--rounds R] [--records] [--a PROGRAM] [--b PROGRAM]
//
// What the engine waits for in the volume when it replaces a file by its
// compressed form, one file at a time as the headless run does: reading the
// original (open, read, close), making the marked work file, writing its resource fork, setting an attribute, the
// fsync of the work file (content, record, fork and their folders) and the
// replacement (rename, folder flush), and the close. Times each step of each
// file by the wall clock and prints the medians per step.
//
// With --a and --b (two builds of the volume program, e.g. main's and this
// one), both are mounted at once and measured alternately, round by round
// (A B, then B A, ...), and the ratio B / A of the per-file medians is
// printed: alternating keeps the load of the machine from favouring either.
// Without them, this build's volume alone. --records gives every original a
// record first (an attribute set through the volume), as a file compressed
// again or decompressed has; the run's originals have none.

#include "common/BenchFigures.h"
#include "platform/Platform.h"
#include "support/MountedVolume.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace pf = tolvane::platform;
using tolvane::bench::loadAverage;
using tolvane::bench::median;
using tolvane::testsupport::MountedVolume;
using Clock = std::chrono::steady_clock;

constexpr const char* kSteps[] = {"read", "create", "fork", "attribute", "fsync", "replace", "close", "file"};
constexpr std::size_t kStepCount = std::size(kSteps);

struct Side {
    const char* label;
    std::unique_ptr<MountedVolume> volume;
    std::vector<double> times[kStepCount];  // ms, per file
    std::size_t next = 0;                   // files made so far
};

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "replace-bench: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

void writeAll(int fd, const std::string& bytes) {
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        fail("write");
}

void runFiles(Side& side, std::size_t files, bool records) {
    const fs::path dir = side.volume->path();
    const std::string original(8192, 'o');
    const std::string fork(4096, 'f');
    const int dirFd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        fail("open folder");
    for (std::size_t i = 0; i < files; ++i) {
        const std::string name = "file" + std::to_string(side.next++);
        const std::string workName = name + ".slimtmp";
        {
            const int fd = ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0)
                fail("create original");
            writeAll(fd, original);
            ::close(fd);
            if (records && ::setxattr((dir / name).c_str(), "com.apple.x", "1", 1, 0) != 0)
                fail("setxattr original");
        }
        pf::FileStatus before;
        if (pf::lstat((dir / name).c_str(), &before) != 0)
            fail("lstat");
        double ms[kStepCount] = {};
        auto last = Clock::now();
        const auto step = [&](std::size_t index) {
            const auto now = Clock::now();
            ms[index] = std::chrono::duration<double, std::milli>(now - last).count();
            last = now;
        };
        const auto start = last;
        {
            const int in = ::openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC);
            if (in < 0)
                fail("open original");
            std::string content(original.size(), '\0');
            if (::read(in, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
                fail("read original");
            ::close(in);
        }
        step(0);
        if (pf::createMarkedWorkFile(dirFd, workName.c_str()) != 0)
            fail("createMarkedWorkFile");
        const int work = ::openat(dirFd, workName.c_str(), O_WRONLY | O_CLOEXEC);
        if (work < 0)
            fail("open work file");
        step(1);
        const int forkFd = pf::openResourceFork(work, O_WRONLY | O_CREAT | O_TRUNC);
        if (forkFd < 0)
            fail("openResourceFork");
        writeAll(forkFd, fork);
        if (::close(forkFd) != 0)
            fail("close fork");
        step(2);
        if (::fsetxattr(work, "com.apple.y", "2", 1, 0) != 0)
            fail("fsetxattr");
        step(3);
        if (::fsync(work) != 0)
            fail("fsync");
        step(4);
        if (pf::replaceWithWorkFile(work, name.c_str(), before) != 0)
            fail("replaceWithWorkFile");
        step(5);
        ::close(work);
        step(6);
        ms[7] = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        for (std::size_t s = 0; s < kStepCount; ++s)
            side.times[s].push_back(ms[s]);
    }
    ::close(dirFd);
}

void printSide(const Side& side) {
    std::printf("  %s:", side.label);
    for (std::size_t s = 0; s < kStepCount; ++s)
        std::printf(" %s %.3f", kSteps[s], median(side.times[s]));
    std::printf(" (ms, median of %zu files)\n", side.times[kStepCount - 1].size());
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t files = 500;
    int rounds = 5;
    bool records = false;
    std::string programA, programB;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--files" && i + 1 < argc) {
            files = std::strtoul(argv[++i], nullptr, 10);
        } else if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (arg == "--records") {
            records = true;
        } else if (arg == "--a" && i + 1 < argc) {
            programA = argv[++i];
        } else if (arg == "--b" && i + 1 < argc) {
            programB = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--files N] [--rounds R] [--records] [--a PROGRAM] [--b PROGRAM]\n",
                         argv[0]);
            return 2;
        }
    }
    if (auto reason = MountedVolume::unavailableReason()) {
        std::printf("replace-bench: skipped: %s\n", reason->c_str());
        return 0;
    }
    const bool compares = !programA.empty() && !programB.empty();
    std::vector<Side> sides;
    sides.push_back({compares ? "A" : "volume",
                     std::make_unique<MountedVolume>(compares ? fs::path(programA) : MountedVolume::program())});
    if (compares)
        sides.push_back({"B", std::make_unique<MountedVolume>(fs::path(programB))});
    for (int round = 0; round < rounds; ++round) {
        std::vector<double> perFile;
        for (std::size_t k = 0; k < sides.size(); ++k) {
            Side& side = sides[(k + static_cast<std::size_t>(round)) % sides.size()];
            const std::size_t from = side.times[kStepCount - 1].size();
            runFiles(side, files, records);
            std::printf("round %d %s load=%.2f: file %.3f ms (median of this round)\n", round + 1, side.label,
                        loadAverage(),
                        median(std::vector<double>(side.times[kStepCount - 1].begin() + static_cast<long>(from),
                                                   side.times[kStepCount - 1].end())));
        }
    }
    std::printf("steps (all rounds):\n");
    for (const Side& side : sides)
        printSide(side);
    if (compares) {
        const double a = median(sides[0].times[kStepCount - 1]);
        const double b = median(sides[1].times[kStepCount - 1]);
        std::printf(
            "per file: A %.3f ms, B %.3f ms, B/A %.3f; read B/A %.3f, fork B/A %.3f, fsync B/A %.3f, replace "
            "B/A %.3f; load=%.2f\n",
            a, b, b / a, median(sides[1].times[0]) / median(sides[0].times[0]),
            median(sides[1].times[2]) / median(sides[0].times[2]),
            median(sides[1].times[4]) / median(sides[0].times[4]),
            median(sides[1].times[5]) / median(sides[0].times[5]), loadAverage());
    }
    return 0;
}
