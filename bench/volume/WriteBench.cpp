// write-bench [--files N] [--size BYTES] [--large-mib M] [--rounds R] [PROGRAM...]
//
// What plain writes cost through a mounted volume, as programs write that
// never heard of compression:
//  - small files: N files (default 2,000) of BYTES bytes (default 4,096)
//    each created, written in one call and closed, one after another in a
//    fresh folder; the median per file and per step (create, write, close);
//  - a large file written sequentially in 4 KiB calls, M MiB (default 64),
//    then closed: MiB/s;
//  - 4 KiB overwrites at scattered places in that file (as many as a
//    quarter of its blocks, the same places every time), then closed: MiB/s.
// Nothing is flushed to the disk: the figures show the volume's own work and
// the page cache below it. Beside each side's figures, the volume process's
// processor seconds for the round.
//
// Given several builds of the volume program (e.g. an older one first), all
// are mounted at once and measured in turn, round by round, first to last
// and then last to first, so that the host's load falls on all alike; the
// medians over the rounds are printed with their ratio to the first build's.
// Without one, this build's volume alone. The backing directories go under
// TMPDIR (e.g. TMPDIR=/dev/shm for one in memory).
//
// The same build mounted third can come out several per cent apart from it
// mounted first: to compare two builds, give each twice (A B A B, then
// B A B A) and take the ratios of neighbours.

#include "common/BenchFigures.h"
#include "common/VolumeFiles.h"
#include "support/MountedVolume.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tolvane::bench::fail;
using tolvane::bench::flushMicroseconds;
using tolvane::bench::loadAverage;
using tolvane::bench::median;
using tolvane::bench::processCpuSeconds;
using tolvane::testsupport::MountedVolume;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBlock = 4096;

struct Options {
    std::size_t files = 2000;
    std::size_t size = 4096;
    std::size_t largeMiB = 64;
    int rounds = 5;
};

// Per round, one value each.
struct Figures {
    std::vector<double> smallMicroseconds;  // median per file
    std::vector<double> createMicroseconds;
    std::vector<double> writeMicroseconds;
    std::vector<double> closeMicroseconds;
    std::vector<double> sequentialMiBs;
    std::vector<double> overwriteMiBs;
    std::vector<double> volumeCpuSeconds;
    std::vector<double> smallCpuSeconds;  // the volume's, for the small files alone
};

struct Side {
    std::string label;
    std::string program;
    std::unique_ptr<MountedVolume> volume;
    Figures figures;
};

double elapsedSeconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void writeAll(int fd, const char* data, std::size_t size, off_t offset) {
    if (::pwrite(fd, data, size, offset) != static_cast<ssize_t>(size))
        fail("write");
}

// Medians per file, in microseconds: the whole file, then its create
// (open), write and close.
struct SmallFigures {
    double file, create, write, close;
};

SmallFigures smallFiles(const fs::path& folder, const Options& options) {
    fs::create_directory(folder);
    const std::string content(options.size, 's');
    std::vector<double> steps[4];
    for (auto& times : steps)
        times.reserve(options.files);
    for (std::size_t i = 0; i < options.files; ++i) {
        const fs::path path = folder / ("file-" + std::to_string(i) + ".txt");
        const auto start = Clock::now();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            fail("create small file");
        const auto created = Clock::now();
        writeAll(fd, content.data(), content.size(), 0);
        const auto written = Clock::now();
        if (::close(fd) != 0)
            fail("close small file");
        const auto closed = Clock::now();
        const auto us = [](Clock::time_point from, Clock::time_point to) {
            return std::chrono::duration<double, std::micro>(to - from).count();
        };
        steps[0].push_back(us(start, closed));
        steps[1].push_back(us(start, created));
        steps[2].push_back(us(created, written));
        steps[3].push_back(us(written, closed));
    }
    return {median(steps[0]), median(steps[1]), median(steps[2]), median(steps[3])};
}

// The sequential figure, then the overwrite figure.
std::pair<double, double> largeFile(const fs::path& path, const Options& options) {
    const std::size_t blocks = (options.largeMiB << 20) / kBlock;
    const std::string block(kBlock, 'l');
    const auto sequentialStart = Clock::now();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        fail("create large file");
    for (std::size_t i = 0; i < blocks; ++i)
        writeAll(fd, block.data(), kBlock, static_cast<off_t>(i * kBlock));
    if (::close(fd) != 0)
        fail("close large file");
    const double sequential = static_cast<double>(options.largeMiB) / elapsedSeconds(sequentialStart);

    std::mt19937_64 places(7);
    std::uniform_int_distribution<std::size_t> pick(0, blocks - 1);
    const std::size_t overwrites = blocks / 4;
    const std::string other(kBlock, 'o');
    const auto overwriteStart = Clock::now();
    fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        fail("open large file");
    for (std::size_t i = 0; i < overwrites; ++i)
        writeAll(fd, other.data(), kBlock, static_cast<off_t>(pick(places) * kBlock));
    if (::close(fd) != 0)
        fail("close large file");
    const double overwrite = static_cast<double>(overwrites * kBlock) / (1 << 20) / elapsedSeconds(overwriteStart);
    return {sequential, overwrite};
}

void runRound(Side& side, int round, const Options& options) {
    const double cpuBefore = processCpuSeconds(side.volume->pid()).value_or(0);
    const fs::path folder = side.volume->path() / ("round-" + std::to_string(round));
    const SmallFigures small = smallFiles(folder, options);
    const double smallCpu = processCpuSeconds(side.volume->pid()).value_or(0) - cpuBefore;
    const auto [sequential, overwrite] = largeFile(side.volume->path() / "large.bin", options);
    const double cpu = processCpuSeconds(side.volume->pid()).value_or(0) - cpuBefore;
    // Left out of the timing: the next side should not find this one's
    // files in the way, nor their pages waiting for the disk.
    fs::remove_all(folder);
    fs::remove(side.volume->path() / "large.bin");
    side.figures.smallMicroseconds.push_back(small.file);
    side.figures.createMicroseconds.push_back(small.create);
    side.figures.writeMicroseconds.push_back(small.write);
    side.figures.closeMicroseconds.push_back(small.close);
    side.figures.sequentialMiBs.push_back(sequential);
    side.figures.overwriteMiBs.push_back(overwrite);
    side.figures.volumeCpuSeconds.push_back(cpu);
    side.figures.smallCpuSeconds.push_back(smallCpu);
    std::printf("round %d %s small %.1f us/file (create %.1f, write %.1f, close %.1f)  sequential %.0f MiB/s  "
                "overwrite %.0f MiB/s  volume_cpu %.2f s (small files %.2f s)  load=%.2f\n",
                round, side.label.c_str(), small.file, small.create, small.write, small.close, sequential, overwrite,
                cpu, smallCpu, loadAverage());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::vector<std::string> programs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--files" && i + 1 < argc) {
            options.files = std::strtoul(argv[++i], nullptr, 10);
        } else if (arg == "--size" && i + 1 < argc) {
            options.size = std::strtoul(argv[++i], nullptr, 10);
        } else if (arg == "--large-mib" && i + 1 < argc) {
            options.largeMiB = std::strtoul(argv[++i], nullptr, 10);
        } else if (arg == "--rounds" && i + 1 < argc) {
            options.rounds = std::atoi(argv[++i]);
        } else if (!arg.starts_with("-")) {
            programs.push_back(arg);
        } else {
            std::fprintf(stderr,
                         "usage: %s [--files N] [--size BYTES] [--large-mib M] [--rounds R] [PROGRAM...]\n",
                         argv[0]);
            return 2;
        }
    }
    if (options.files == 0 || options.largeMiB == 0 || options.rounds <= 0) {
        std::fprintf(stderr, "write-bench: files, large-mib and rounds must be positive\n");
        return 2;
    }
    if (auto reason = MountedVolume::unavailableReason()) {
        std::printf("write-bench: skipped: %s\n", reason->c_str());
        return 0;
    }
    if (programs.empty())
        programs.push_back(MountedVolume::program().string());
    std::vector<Side> sides;
    for (std::size_t i = 0; i < programs.size(); ++i) {
        sides.push_back({std::string(1, static_cast<char>('A' + i)), programs[i],
                         std::make_unique<MountedVolume>(fs::path(programs[i])), {}});
    }
    const std::string backingRoot = sides.front().volume->backing().parent_path().string();
    std::printf("small files: %zu x %zu bytes; large file: %zu MiB in 4 KiB writes, then %zu overwrites; "
                "backing under %s (flush %.0f us)\n",
                options.files, options.size, options.largeMiB, (options.largeMiB << 20) / kBlock / 4,
                backingRoot.c_str(), flushMicroseconds(backingRoot));
    for (int round = 1; round <= options.rounds; ++round) {
        for (std::size_t k = 0; k < sides.size(); ++k)
            runRound(sides[round % 2 == 1 ? k : sides.size() - 1 - k], round, options);
    }

    const Figures& base = sides.front().figures;
    std::printf("\nmedians over %d rounds (ratio to A; for small, lower is better, for MiB/s higher):\n",
                options.rounds);
    const auto ratio = [](const std::vector<double>& values, const std::vector<double>& reference) {
        return median(values) / median(reference);
    };
    for (const Side& side : sides) {
        const Figures& f = side.figures;
        std::printf("%s create %.1f us (%.3f)  write %.1f us (%.3f)  close %.1f us (%.3f)  volume_cpu for small files "
                    "%.2f s (%.3f)\n",
                    side.label.c_str(), median(f.createMicroseconds), ratio(f.createMicroseconds, base.createMicroseconds),
                    median(f.writeMicroseconds), ratio(f.writeMicroseconds, base.writeMicroseconds),
                    median(f.closeMicroseconds), ratio(f.closeMicroseconds, base.closeMicroseconds),
                    median(f.smallCpuSeconds), ratio(f.smallCpuSeconds, base.smallCpuSeconds));
        std::printf("%s small %.1f us/file (%.3f)  sequential %.0f MiB/s (%.3f)  overwrite %.0f MiB/s (%.3f)"
                    "  volume_cpu %.2f s (%.3f)  %s\n",
                    side.label.c_str(), median(f.smallMicroseconds),
                    median(f.smallMicroseconds) / median(base.smallMicroseconds), median(f.sequentialMiBs),
                    median(f.sequentialMiBs) / median(base.sequentialMiBs), median(f.overwriteMiBs),
                    median(f.overwriteMiBs) / median(base.overwriteMiBs), median(f.volumeCpuSeconds),
                    median(f.volumeCpuSeconds) / median(base.volumeCpuSeconds), side.program.c_str());
    }
    std::printf("load=%.2f\n", loadAverage());
    return 0;
}
