// The headless --auto-recompress run over a tree of this machine's own files,
// against the codec alone encoding the same files on one thread.
//
//   headless_run_bench [--files N] [--rounds R] [--pause] [--batch-workers W]
//
// Picks about N (default 16,000) regular files from /usr/share/doc,
// /usr/include, /usr/lib and /usr/share/locale (every k-th in path order,
// hidden ones left out as the run leaves them out), copies them once into a
// pristine folder beside the volume's backing directory, and then, R times
// (default 3), alternately:
//   - encodes every file with the codec on this thread, in 64 KiB chunks as
//     the engine chunks them (files up to 16 KiB whole), timed by the
//     thread's CPU clock and by the wall clock;
//   - copies the pristine tree into the backing directory, mounts the volume
//     again, registers the tree as a place and runs the real headless runner
//     (store, gate with a recorded self-check pass, search, batch, engine)
//     over it, timed by the wall clock, with the CPU seconds of this process
//     and of the volume program.
// With --batch-workers W the batch service compresses the same files with W
// in flight instead of the headless runner (which keeps one at a time), for
// comparison. --pause waits for Enter before each run, to attach a tracer
// (one tracer per process: a single strace following both this process and
// the volume program can stop the volume while this process waits on it).
// Prints each round with the backing device's flush time just before it
// (every file the run replaces waits for two rounds of device flushes), and
// the median ratio run speed / codec speed (goal >= 0.5) beside the core
// count and the load average.

#include "common/BenchFigures.h"
#include "app/HeadlessAutoRecompressRunner.h"
#include "compression/FileCompressor.h"
#include "compression/batch/CompressionBatchService.h"
#include "compression/codec/LZFSE.h"
#include "gate/AutoRecompressGate.h"
#include "gate/CurlStatusTransport.h"
#include "gate/OsVersion.h"
#include "gate/StatusList.h"
#include "models/ModelContainer.h"
#include "registration/RegistrationCoordinator.h"
#include "support/MountedVolume.h"

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using tolvane::bench::flushMicroseconds;
using tolvane::bench::loadAverage;
using tolvane::bench::median;

namespace fs = std::filesystem;
using namespace tolvane;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunk = 65536;
constexpr std::size_t kInlineLimit = 16384;

struct Picked {
    fs::path source;
    fs::path relative;
    std::uintmax_t size = 0;
};

bool isHiddenPath(const fs::path& relative) {
    for (const auto& part : relative) {
        if (part.native().starts_with('.'))
            return true;
    }
    return false;
}

std::vector<Picked> pickFiles(std::size_t wanted) {
    std::vector<Picked> all;
    for (const char* root : {"/usr/share/doc", "/usr/include", "/usr/lib", "/usr/share/locale"}) {
        std::error_code error;
        fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
        for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (!it->is_regular_file(error) || it->is_symlink(error))
                continue;
            const fs::path relative = it->path().relative_path();
            if (isHiddenPath(relative))
                continue;
            const std::uintmax_t size = it->file_size(error);
            if (error || size == 0 || ::access(it->path().c_str(), R_OK) != 0) {
                error.clear();
                continue;
            }
            all.push_back({it->path(), relative, size});
        }
    }
    std::sort(all.begin(), all.end(), [](const Picked& a, const Picked& b) { return a.relative < b.relative; });
    const std::size_t stride = std::max<std::size_t>(1, all.size() / std::max<std::size_t>(wanted, 1));
    std::vector<Picked> picked;
    for (std::size_t i = 0; i < all.size() && picked.size() < wanted; i += stride)
        picked.push_back(all[i]);
    return picked;
}

std::vector<std::byte> readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> text((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::byte> bytes(text.size());
    std::memcpy(bytes.data(), text.data(), text.size());
    return bytes;
}

double threadCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double cpuSecondsOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 13; ++i)
        fields >> field;
    unsigned long long user = 0;
    unsigned long long system = 0;
    fields >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct CodecTimes {
    double cpu = 0;
    double wall = 0;
};

CodecTimes encodeAll(const std::vector<Picked>& files, const fs::path& pristine) {
    CodecTimes times;
    for (const Picked& file : files) {
        const std::vector<std::byte> content = readAll(pristine / file.relative);
        const std::span<const std::byte> all(content);
        const std::size_t step = all.size() <= kInlineLimit ? all.size() : kChunk;
        const double cpuStart = threadCpuSeconds();
        const auto wallStart = Clock::now();
        for (std::size_t offset = 0; offset < all.size(); offset += step)
            (void)codec::LZFSE::encode(all.subspan(offset, std::min(step, all.size() - offset)));
        times.cpu += threadCpuSeconds() - cpuStart;
        times.wall += std::chrono::duration<double>(Clock::now() - wallStart).count();
    }
    return times;
}

void copyTree(const std::vector<Picked>& files, const fs::path& from, const fs::path& to) {
    for (const Picked& file : files) {
        const fs::path target = to / file.relative;
        fs::create_directories(target.parent_path());
        fs::copy_file(from / file.relative, target, fs::copy_options::overwrite_existing);
        // The run leaves out files changed in the last half hour.
        struct stat status {};
        if (::stat(file.source.c_str(), &status) == 0) {
            const timespec times[2] = {status.st_atim, status.st_mtim};
            ::utimensat(AT_FDCWD, target.c_str(), times, 0);
        }
    }
}

class ThrowingTransport final : public gate::StatusTransport {
public:
    gate::StatusResponse data(const gate::StatusRequest&, std::stop_token) override {
        throw gate::StatusTransportError("offline");
    }
};

struct RunTimes {
    double wall = 0;
    double engineCpu = 0;
    double volumeCpu = 0;
    std::string summary;
};

RunTimes headlessRun(const fs::path& home, const fs::path& place, pid_t volumePid) {
    fs::remove_all(home);
    fs::create_directories(home);
    const fs::path defaultsFile = home / "defaults.ini";
    const auto defaults = [&] { return gate::UserDefaults::atPath(defaultsFile); };
    defaults().setValue("statusCheckEnabled", false);
    const gate::SelfCheckKey key{"bench-os", "1.0.0", "1"};
    gate::SelfCheckRecordStore(defaults()).record({gate::SelfCheckOutcome::Passed{}}, key);
    auto container = models::makeModelContainer(home / "store.sqlite");
    const auto decision = registration::RegistrationCoordinator().registerPlace(place, registration::ItemKind::folder,
                                                                                true, container->mainContext());
    if (!std::holds_alternative<registration::WillRegister>(decision))
        throw std::runtime_error("the tree could not be registered");

    const auto transport = std::make_shared<ThrowingTransport>();
    const auto compressor = std::make_shared<compression::FileCompressor>();
    std::FILE* out = std::tmpfile();
    app::HeadlessAutoRecompressRunner::Environment environment;
    environment.makeGate = [&] {
        return gate::AutoRecompressGate{
            gate::StatusListFetcher(transport, home / "status-fetched.json", defaults()),
            gate::StatusList::bundledData(),
            gate::SelfCheckRecordStore(defaults()),
            key,
            gate::runningOsVersion(),
            [&] {
                return gate::SelfCheck(home / "SelfCheck", compressor,
                                       [](const fs::path&) { return std::optional<std::int64_t>(1LL << 40); });
            },
            gate::AutoRecompressGate::headlessSelfCheckTimeLimit,
            gate::StatusListFetcher::cliTimeout,
            gate::LineWriter(),
        };
    };
    environment.compressor = compressor;
    environment.output = gate::LineWriter(out, ::fileno(out));
    app::HeadlessAutoRecompressRunner runner(*container, environment);

    RunTimes times;
    const double engineBefore = cpuSecondsOf(::getpid());
    const double volumeBefore = cpuSecondsOf(volumePid);
    const auto start = Clock::now();
    (void)runner.run();
    times.wall = std::chrono::duration<double>(Clock::now() - start).count();
    times.engineCpu = cpuSecondsOf(::getpid()) - engineBefore;
    times.volumeCpu = cpuSecondsOf(volumePid) - volumeBefore;
    std::fflush(out);
    std::rewind(out);
    char line[1024];
    while (std::fgets(line, sizeof line, out) != nullptr)
        times.summary = line;
    std::fclose(out);
    if (!times.summary.empty() && times.summary.back() == '\n')
        times.summary.pop_back();
    return times;
}

// The same files through the batch service with `workers` files in flight,
// as the window runs them (the headless run keeps one at a time).
RunTimes batchRun(const std::vector<Picked>& files, const fs::path& tree, int workers, pid_t volumePid) {
    std::vector<compression::BatchItem> items;
    for (const Picked& file : files) {
        const fs::path path = tree / file.relative;
        items.push_back({path.native(), path, path.filename().native(), static_cast<std::int64_t>(file.size)});
    }
    compression::FileCompressor engine;
    const compression::CompressionBatchService service(engine);
    RunTimes times;
    const double engineBefore = cpuSecondsOf(::getpid());
    const double volumeBefore = cpuSecondsOf(volumePid);
    const auto start = Clock::now();
    const compression::BatchSummary summary =
        service.run(items, compression::BatchOperationKind::compress, workers, {});
    times.wall = std::chrono::duration<double>(Clock::now() - start).count();
    times.engineCpu = cpuSecondsOf(::getpid()) - engineBefore;
    times.volumeCpu = cpuSecondsOf(volumePid) - volumeBefore;
    times.summary = "batch of " + std::to_string(workers) + ": " + std::to_string(summary.succeeded) + " compressed, " +
                    std::to_string(summary.skippedIncompressible) + " did not shrink, " +
                    std::to_string(summary.failed) + " failed";
    return times;
}

int usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return ::sched_getaffinity(0, sizeof set, &set) == 0 ? std::max(1, CPU_COUNT(&set)) : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t wanted = 16000;
    int rounds = 3;
    bool pause = false;
    int batchWorkers = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--files" && i + 1 < argc) {
            wanted = static_cast<std::size_t>(std::atol(argv[++i]));
        } else if (arg == "--batch-workers" && i + 1 < argc) {
            batchWorkers = std::atoi(argv[++i]);
        } else if (arg == "--pause") {
            pause = true;
        } else if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--files N] [--rounds R] [--pause] [--batch-workers W]\n", argv[0]);
            return 2;
        }
    }
    if (const auto reason = testsupport::MountedVolume::unavailableReason()) {
        std::fprintf(stderr, "no volume can be mounted here: %s\n", reason->c_str());
        return 2;
    }
    try {
        const std::vector<Picked> files = pickFiles(wanted);
        std::uintmax_t bytes = 0;
        for (const Picked& file : files)
            bytes += file.size;
        const double mib = static_cast<double>(bytes) / (1 << 20);

        testsupport::MountedVolume volume;
        const fs::path scratch = volume.backing().parent_path();
        const fs::path pristine = scratch / "pristine";
        const fs::path home = scratch / "home";
        copyTree(files, fs::path("/"), pristine);
        std::printf("tree: %zu files, %.1f MiB; cores=%d\n", files.size(), mib, usableCores());
        std::fflush(stdout);

        std::vector<double> ratios;
        std::vector<double> wallRatios;
        for (int round = 1; round <= rounds; ++round) {
            const CodecTimes codec = encodeAll(files, pristine);
            fs::remove_all(volume.backing() / "tree");
            copyTree(files, pristine, volume.backing() / "tree");
            ::sync();
            volume.restart();
            if (pause) {
                // Time to attach a tracer or profiler to this process and the volume's.
                std::printf("pid %d, volume pid %d: press Enter to run\n", ::getpid(), volume.pid());
                std::fflush(stdout);
                (void)std::getchar();
            }
            const double flush = flushMicroseconds(scratch.native());
            const RunTimes run = batchWorkers > 0 ? batchRun(files, volume.path() / "tree", batchWorkers, volume.pid())
                                                  : headlessRun(home, volume.path() / "tree", volume.pid());
            ratios.push_back(codec.cpu / run.wall);
            wallRatios.push_back(codec.wall / run.wall);
            std::printf(
                "round %d load=%.2f flush=%.0f us: codec %.2f s CPU (%.1f MiB/s), %.2f s wall; run %.2f s (%.1f MiB/s, "
                "%.0f files/s, %.2f ms/file), CPU %.1f s engine + %.1f s volume; ratio %.3f (wall %.3f)\n",
                round, loadAverage(), flush, codec.cpu, mib / codec.cpu, codec.wall, run.wall, mib / run.wall,
                static_cast<double>(files.size()) / run.wall, run.wall * 1e3 / static_cast<double>(files.size()),
                run.engineCpu, run.volumeCpu, codec.cpu / run.wall, codec.wall / run.wall);
            std::printf("  %s\n", run.summary.c_str());
            std::fflush(stdout);
        }
        const double ratio = median(ratios);
        std::printf("run / codec (median of %d): %.3f (by codec wall time %.3f), goal 0.50: %s; cores=%d load=%.2f\n",
                    rounds, ratio, median(wallRatios), ratio >= 0.5 ? "met" : "NOT met", usableCores(), loadAverage());
        return ratio >= 0.5 ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "headless_run_bench: %s\n", error.what());
        return 2;
    }
}
