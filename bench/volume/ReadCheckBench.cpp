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
// Last, the checks alone: the same fork decoded in this process through the
// volume's reader (CompressedContent) without and with its seal, each run's
// processor time and instruction count on one thread.
//
// Beside each wall time, the processor time the volume program spent on it:
// on a busy machine the wall times swing with the other work, while the
// volume's own time shows what checking adds.
//
// With --a and --b (two builds of the volume program, e.g. main's and this
// one), both are mounted at once, each with its own copy of the data, and
// measured alternately run by run; the medians of the runs (3 by default)
// and the ratios B / A are printed. Without them, this build's volume alone.

#include "common/BenchFigures.h"
#include "common/VolumeFiles.h"
#include "compression/codec/DecmpfsHeader.h"
#include "compression/codec/DecmpfsResourceFork.h"
#include "platform/Platform.h"
#include "support/MountedVolume.h"
#include "volume/CompressedContent.h"
#include "volume/ForkFile.h"

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <linux/perf_event.h>
#include <memory>
#include <sys/syscall.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace pf = tolvane::platform;
namespace codec = tolvane::codec;
using tolvane::bench::fail;
using tolvane::bench::loadAverage;
using tolvane::bench::median;
using tolvane::bench::textContent;
using tolvane::testsupport::MountedVolume;
using Clock = std::chrono::steady_clock;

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

// The processor time (user and system, all threads) of process `pid`, in seconds.
double cpuSeconds(pid_t pid) {
    const auto cpu = tolvane::bench::processCpuSeconds(pid);
    if (!cpu)
        fail("read /proc/PID/stat");
    return *cpu;
}

double threadCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Counts the instructions this thread executes from its making to its end;
// invalid where the kernel does not allow it. Unlike times, the count does
// not change with the other work on the machine.
class InstructionCounter {
public:
    InstructionCounter() {
        perf_event_attr attr{};
        attr.type = PERF_TYPE_HARDWARE;
        attr.size = sizeof attr;
        attr.config = PERF_COUNT_HW_INSTRUCTIONS;
        attr.exclude_kernel = 1;
        attr.exclude_hv = 1;
        m_fd = static_cast<int>(::syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
    }
    ~InstructionCounter() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    InstructionCounter(const InstructionCounter&) = delete;
    InstructionCounter& operator=(const InstructionCounter&) = delete;
    // The count so far, or -1.
    [[nodiscard]] double count() const {
        std::uint64_t value = 0;
        return m_fd >= 0 && ::read(m_fd, &value, sizeof value) == sizeof value ? static_cast<double>(value) : -1;
    }

private:
    int m_fd = -1;
};

// Decodes `file` from a fork file in `folder`, without and with its seal,
// `runs` times each, alternately, one chunk per read so that every chunk
// decodes on this thread; prints the medians of its processor time and
// instruction count.
void decodeInProcess(const Compressed& file, const fs::path& folder, int runs) {
    namespace volume = tolvane::volume;
    const std::string bytes(reinterpret_cast<const char*>(file.fork.data()), file.fork.size());
    const std::string forms[2] = {bytes, bytes + volume::ForkFile::sealOf(bytes)};
    const auto header = codec::DecmpfsHeader(codec::CompressionType::lzfseRsrc, file.size).encoded();
    const std::string attribute(reinterpret_cast<const char*>(header.data()), header.size());
    std::vector<double> cpu[2], instructions[2];
    std::vector<std::byte> buffer(volume::CompressedContent::kChunkSize);
    const InstructionCounter counter;
    for (int run = 0; run < runs; ++run) {
        for (int k = 0; k < 2; ++k) {
            // Each goes first every other run.
            const int sealed = (k + run) % 2;
            const fs::path path = folder / (sealed != 0 ? "sealed-fork" : "plain-fork");
            if (run < 2) {
                const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                if (out < 0 ||
                    ::write(out, forms[sealed].data(), forms[sealed].size()) !=
                        static_cast<ssize_t>(forms[sealed].size()) ||
                    ::close(out) != 0) {
                    fail("write fork");
                }
            }
            const volume::CompressedContent content(
                attribute, volume::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), sealed != 0);
            const double start = threadCpuSeconds();
            const double startCount = counter.count();
            for (std::uint64_t offset = 0; offset < file.size; offset += buffer.size()) {
                if (content.read(buffer, offset) <= 0)
                    fail("decode");
            }
            instructions[sealed].push_back(counter.count() - startCount);
            cpu[sealed].push_back(threadCpuSeconds() - start);
        }
    }
    std::printf("in process, one thread, %d runs: decoding without seal %.3f s, with seal %.3f s processor time (%.3f)",
                runs, median(cpu[0]), median(cpu[1]), median(cpu[1]) / median(cpu[0]));
    if (counter.count() >= 0) {
        std::printf("; instructions %.3g and %.3g (%.3f)", median(instructions[0]), median(instructions[1]),
                    median(instructions[1]) / median(instructions[0]));
    }
    std::printf("\n");
}

struct Side {
    const char* label;
    std::unique_ptr<MountedVolume> volume;
    std::vector<double> readMiBs;
    std::vector<double> readCpu;
    std::vector<double> tarSeconds;
    std::vector<double> tarCpu;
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
                     {},
                     {},
                     {}});
    if (compares)
        sides.push_back({"B", std::make_unique<MountedVolume>(fs::path(programB)), {}, {}, {}, {}});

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
            tolvane::bench::readWhole(side.volume->path() / "big.txt", bigSize, true);  // the fork into the cache
            const pid_t pid = side.volume->pid();
            const double readCpuStart = cpuSeconds(pid);
            const auto readStart = Clock::now();
            tolvane::bench::readWhole(side.volume->path() / "big.txt", bigSize, true);
            side.readMiBs.push_back(static_cast<double>(mib) / seconds(readStart));
            side.readCpu.push_back(cpuSeconds(pid) - readCpuStart);
            dropCaches();
            const std::string command = "tar -cf - -C '" + side.volume->path().string() + "' tree | cat >/dev/null";
            const double tarCpuStart = cpuSeconds(pid);
            const auto tarStart = Clock::now();
            if (std::system(command.c_str()) != 0)
                fail("tar");
            side.tarSeconds.push_back(seconds(tarStart));
            side.tarCpu.push_back(cpuSeconds(pid) - tarCpuStart);
            std::printf(
                "run %d %s load=%.2f: read %.0f MiB/s (volume cpu %.2f s), cold tar %.3f s (volume cpu %.2f s)\n",
                run + 1, side.label, loadAverage(), side.readMiBs.back(), side.readCpu.back(), side.tarSeconds.back(),
                side.tarCpu.back());
        }
    }
    for (const Side& side : sides) {
        std::printf("%s medians: sequential read %.0f MiB/s (volume cpu %.2f s), cold tar %.3f s (volume cpu %.2f s)\n",
                    side.label, median(side.readMiBs), median(side.readCpu), median(side.tarSeconds),
                    median(side.tarCpu));
    }
    decodeInProcess(big, sides[0].volume->backing().parent_path(), std::max(runs, 7));
    if (compares) {
        std::printf("B/A: read speed %.3f (volume cpu %.3f), tar time %.3f (volume cpu %.3f); load=%.2f\n",
                    median(sides[1].readMiBs) / median(sides[0].readMiBs),
                    median(sides[1].readCpu) / median(sides[0].readCpu),
                    median(sides[1].tarSeconds) / median(sides[0].tarSeconds),
                    median(sides[1].tarCpu) / median(sides[0].tarCpu), loadAverage());
    }
    return 0;
}
