// metadata-bench [FILES [TREE_FILES]]
//
// Per-file metadata cost of a mounted volume: creates, stats and unlinks
// FILES files (default 10,000) in one folder on the backing directory, on
// the volume and on libfuse's passthrough_ll example over its own folder (the
// anchor of the goal: the volume at least as fast), then lists a tree of
// TREE_FILES files (default 100,000, made directly in the backing directory)
// with `find -printf '%s\n'` on a freshly mounted volume (nothing of it known
// to the kernel) and on the backing directory (goal: at least half its
// speed). The volume and the anchor are measured in turns, three rounds each,
// and the medians compared. Prints operations per second and the ratios; the machine's load is
// printed too, since other work changes every figure.

#include "support/MountedVolume.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Rates {
    double create = 0;
    double stat = 0;
    double unlink = 0;
    // CPU time of the file system's program per operation, in microseconds
    // (0 when there is none): less sensitive than the rates to other work
    // on the machine.
    double createCpu = 0;
    double statCpu = 0;
    double unlinkCpu = 0;
};

double perSecond(std::size_t count, Clock::time_point start) {
    return static_cast<double>(count) / std::chrono::duration<double>(Clock::now() - start).count();
}

// User and system CPU time of process `pid` so far, in seconds.
double cpuSeconds(pid_t pid) {
    if (pid <= 0)
        return 0;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos)
        return 0;
    // After the command name (which may hold blanks): the state is field 3,
    // user and system time fields 14 and 15.
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14)
            ticks += std::stod(field);
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

Rates measure(const fs::path& folder, std::size_t files, pid_t server = 0) {
    fs::create_directories(folder);
    std::vector<std::string> names;
    names.reserve(files);
    for (std::size_t i = 0; i < files; ++i)
        names.push_back((folder / ("file-" + std::to_string(i))).native());
    Rates rates;
    const auto perOperation = [&](double cpuBefore) {
        return (cpuSeconds(server) - cpuBefore) * 1e6 / static_cast<double>(files);
    };
    double cpu = cpuSeconds(server);
    auto start = Clock::now();
    for (const auto& name : names) {
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::perror(name.c_str());
            std::exit(2);
        }
        ::close(fd);
    }
    rates.create = perSecond(files, start);
    rates.createCpu = perOperation(cpu);
    cpu = cpuSeconds(server);
    start = Clock::now();
    struct stat st {};
    for (const auto& name : names)
        (void)::lstat(name.c_str(), &st);
    rates.stat = perSecond(files, start);
    rates.statCpu = perOperation(cpu);
    cpu = cpuSeconds(server);
    start = Clock::now();
    for (const auto& name : names)
        (void)::unlink(name.c_str());
    rates.unlink = perSecond(files, start);
    rates.unlinkCpu = perOperation(cpu);
    return rates;
}

double listingSeconds(const fs::path& root) {
    const auto start = Clock::now();
    const std::string command = "find '" + root.native() + "' -printf '%s\\n' > /dev/null";
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "find failed on %s\n", root.c_str());
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool isMountPoint(const fs::path& path) {
    struct stat here {
    }, parent{};
    return ::stat(path.c_str(), &here) == 0 && ::stat(path.parent_path().c_str(), &parent) == 0 &&
           here.st_dev != parent.st_dev;
}

Rates median(const std::vector<Rates>& rounds) {
    const auto middle = [&](double Rates::*field) {
        std::vector<double> values;
        for (const Rates& r : rounds)
            values.push_back(r.*field);
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    return {middle(&Rates::create),    middle(&Rates::stat),    middle(&Rates::unlink),
            middle(&Rates::createCpu), middle(&Rates::statCpu), middle(&Rates::unlinkCpu)};
}

void print(const char* what, const Rates& r) {
    std::printf("%-22s create %8.0f/s  stat %8.0f/s  unlink %8.0f/s", what, r.create, r.stat, r.unlink);
    if (r.createCpu > 0 || r.statCpu > 0 || r.unlinkCpu > 0) {
        std::printf("   server CPU per op: create %.0f us  stat %.0f us  unlink %.0f us", r.createCpu, r.statCpu,
                    r.unlinkCpu);
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t files = argc > 1 ? std::stoul(argv[1]) : 10'000;
    const std::size_t treeFiles = argc > 2 ? std::stoul(argv[2]) : 100'000;
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    std::printf("files=%zu tree=%zu cores=%u load=%.2f\n", files, treeFiles, std::thread::hardware_concurrency(), load);
    try {
        tolvane::testsupport::MountedVolume volume;
        const Rates backing = measure(volume.backing() / "bench-backing", files);
        print("backing directory", backing);
#ifdef PASSTHROUGH_LL
        const fs::path anchorRoot = volume.backing().parent_path() / "anchor";
        fs::create_directories(anchorRoot / "source");
        fs::create_directories(anchorRoot / "mnt");
        const std::string source = "source=" + (anchorRoot / "source").native();
        const std::string mnt = (anchorRoot / "mnt").native();
        std::vector<std::string> args{PASSTHROUGH_LL, "-f", "-o", source, mnt};
        std::vector<char*> argvAnchor;
        for (auto& a : args)
            argvAnchor.push_back(a.data());
        argvAnchor.push_back(nullptr);
        pid_t pid = -1;
        if (::posix_spawn(&pid, argvAnchor[0], nullptr, nullptr, argvAnchor.data(), environ) == 0) {
            for (int i = 0; i < 500 && !isMountPoint(anchorRoot / "mnt"); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // In turns, so that both see the same changes of the machine's
            // load; each figure is the median of its rounds.
            constexpr int kRounds = 3;
            std::vector<Rates> ours, anchor;
            for (int round = 0; round < kRounds; ++round) {
                ours.push_back(measure(volume.path() / ("bench-volume-" + std::to_string(round)), files, volume.pid()));
                anchor.push_back(measure(anchorRoot / "mnt" / ("bench-" + std::to_string(round)), files, pid));
            }
            const Rates oursMedian = median(ours);
            const Rates anchorMedian = median(anchor);
            print("volume", oursMedian);
            print("passthrough_ll", anchorMedian);
            std::printf(
                "volume / passthrough_ll: create %.2f  stat %.2f  unlink %.2f (goal >= 1.0; median of %d rounds)\n",
                oursMedian.create / anchorMedian.create, oursMedian.stat / anchorMedian.stat,
                oursMedian.unlink / anchorMedian.unlink, kRounds);
            std::printf("server CPU per op, passthrough_ll / volume: create %.2f  stat %.2f  unlink %.2f\n",
                        anchorMedian.createCpu / oursMedian.createCpu, anchorMedian.statCpu / oursMedian.statCpu,
                        anchorMedian.unlinkCpu / oursMedian.unlinkCpu);
            std::system(("fusermount3 -u '" + mnt + "'").c_str());
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
#else
        print("volume", measure(volume.path() / "bench-volume", files, volume.pid()));
        std::printf("passthrough_ll: not built (libfuse3-dev's examples are missing)\n");
#endif
        // A tree of folders of 1,000 files each, made below the volume.
        const fs::path tree = volume.backing() / "tree";
        for (std::size_t i = 0; i < treeFiles; ++i) {
            const fs::path folder = tree / ("folder-" + std::to_string(i / 1000));
            if (i % 1000 == 0)
                fs::create_directories(folder);
            const int fd = ::open((folder / std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0) {
                (void)::write(fd, "x", i % 7);
                ::close(fd);
            }
        }
        const double below = listingSeconds(tree);
        volume.restart();  // the kernel knows nothing of the tree now
        const double through = listingSeconds(volume.path() / "tree");
        std::printf("find over %zu files: backing %.2f s, fresh volume %.2f s, ratio %.2f (goal >= 0.5)\n", treeFiles,
                    below, through, below / through);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "metadata-bench: %s\n", error.what());
        return 2;
    }
    return 0;
}
