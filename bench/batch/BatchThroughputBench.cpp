// batch-throughput-bench [FILES [BYTES]]
//
// Mounts a decmpfs volume, writes two identical sets of FILES text files of
// BYTES each (default 2000 of 64 KiB), compresses one set through the batch
// service with one worker and the other with eight, and prints both times,
// the CPU seconds each run needed (in this process and in the volume
// program), the speed-up, the usable core count, the load average and the
// backing device's flush time: other work on the machine lowers the speed-up. The goal is a speed-up of at least
// min(cores, 8) / 2; the exit status is 0 when it is met, 1 when not, 2 when
// the run could not be made.

#include "common/BenchFigures.h"
#include "common/TextFiles.h"
#include "compression/FileCompressor.h"
#include "compression/batch/CompressionBatchService.h"
#include "support/MountedVolume.h"

#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tolvane;

int usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) {
        return 1;
    }
    return std::max(1, CPU_COUNT(&set));
}

std::vector<compression::BatchItem> writeSet(const fs::path& folder, int files, std::size_t bytes) {
    std::vector<compression::BatchItem> items;
    for (const fs::path& path : bench::writeTextFiles(folder, files, bytes, 4242)) {
        const std::string name = path.filename().string();
        items.push_back({name, path, name, static_cast<std::int64_t>(bytes)});
    }
    return items;
}

// CPU seconds (user and system) that process `pid` has used so far.
double cpuSecondsOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    // Fields 14 and 15 (utime, stime) follow the parenthesised command name.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 13; ++i) {
        fields >> field;
    }
    unsigned long long user = 0;
    unsigned long long system = 0;
    fields >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct Timing {
    double seconds;
    double engineCpu;  // this process: the batch, the engine and its system calls
    double volumeCpu;  // the volume program serving them
};

// Compresses `items` with `workers` files in flight; fails the run unless
// every file was compressed.
Timing timedCompress(const compression::CompressionBatchService& service,
                     const std::vector<compression::BatchItem>& items, int workers, pid_t volumePid) {
    const double engineBefore = cpuSecondsOf(::getpid());
    const double volumeBefore = cpuSecondsOf(volumePid);
    const auto start = std::chrono::steady_clock::now();
    const compression::BatchSummary summary =
        service.run(items, compression::BatchOperationKind::compress, workers, {});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (summary.succeeded != static_cast<std::int64_t>(items.size())) {
        throw std::runtime_error("only " + std::to_string(summary.succeeded) + " of " + std::to_string(items.size()) +
                                 " files were compressed with " + std::to_string(workers) + " worker(s)");
    }
    return {seconds, cpuSecondsOf(::getpid()) - engineBefore, cpuSecondsOf(volumePid) - volumeBefore};
}

void print(const char* label, const Timing& timing, int files) {
    std::printf("%s %.3f s (%.0f files/s), CPU %.1f s engine + %.1f s volume\n", label, timing.seconds,
                files / timing.seconds, timing.engineCpu, timing.volumeCpu);
}

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 2000;
    const auto bytes = static_cast<std::size_t>(argc > 2 ? std::atol(argv[2]) : 64 * 1024);
    if (files < 1 || bytes < 1) {
        std::fprintf(stderr, "usage: %s [FILES [BYTES]]\n", argv[0]);
        return 2;
    }
    if (const auto reason = testsupport::MountedVolume::unavailableReason()) {
        std::fprintf(stderr, "no volume can be mounted here: %s\n", reason->c_str());
        return 2;
    }
    try {
        testsupport::MountedVolume volume;
        const std::vector<compression::BatchItem> single = writeSet(volume.path() / "one", files, bytes);
        const std::vector<compression::BatchItem> parallel = writeSet(volume.path() / "eight", files, bytes);
        // Neither timed run should pay for writing back the other's files.
        ::sync();
        const double flush = bench::flushMicroseconds(volume.backing().parent_path().native());

        compression::FileCompressor engine;
        const compression::CompressionBatchService service(engine);
        const Timing oneWorker = timedCompress(service, single, 1, volume.pid());
        const Timing eightWorkers = timedCompress(service, parallel, 8, volume.pid());

        const int cores = usableCores();
        const double goal = std::min(cores, 8) / 2.0;
        const double speedup = oneWorker.seconds / eightWorkers.seconds;
        double load[3] = {0, 0, 0};
        (void)::getloadavg(load, 3);
        std::printf("files=%d bytes=%zu cores=%d load=%.2f flush=%.0f us\n", files, bytes, cores, load[0], flush);
        print("1 worker: ", oneWorker, files);
        print("8 workers:", eightWorkers, files);
        std::printf("speed-up %.2f, goal %.2f: %s\n", speedup, goal, speedup >= goal ? "met" : "NOT met");
        return speedup >= goal ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "batch-throughput-bench: %s\n", error.what());
        return 2;
    }
}
