// metadata-bench [--rounds N] [--baseline PROGRAM] [--listing-only] [FILES [TREE_FILES]]
//
// Per-file metadata cost of a mounted volume: creates, stats and unlinks
// FILES files (default 10,000) in one folder on the backing directory, on
// the volume and on libfuse's passthrough_ll example over its own folder (the
// anchor of the goal: the volume at least as fast). passthrough_ll runs twice:
// as it comes, and with default_permissions, the permission checking the
// volume cannot do without (it serves ACLs, and the kernel then checks every
// access itself, fetching a folder's attributes again after each change of
// it); both ratios are printed. Then it lists a tree of
// TREE_FILES files (default 100,000, made directly in the backing directory)
// with `find -printf '%s\n'` on a freshly mounted volume (nothing of it known
// to the kernel) and on the backing directory (goal: at least half its
// speed). With --baseline, another build of the volume program (e.g. the
// previous one) is measured beside this one. Everything is measured in turns,
// N rounds (default 3), the order rotating each round, and the medians
// compared. Prints operations per second and the ratios; the machine's load
// is printed too, since other work changes every figure.

#include "common/BenchFigures.h"
#include "common/VolumeFiles.h"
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
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using tolvane::bench::loadAverage;
using tolvane::bench::median;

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

// User and system CPU time of process `pid` so far, in seconds; 0 for no
// process or an unreadable one.
double cpuSeconds(pid_t pid) {
    return pid > 0 ? tolvane::bench::processCpuSeconds(pid).value_or(0) : 0;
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

void makeTree(const fs::path& tree, std::size_t treeFiles) {
    // Folders of 1,000 files each.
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

// One file system measured in turns with the others.
struct Subject {
    std::string name;
    fs::path root;  // where its folders are made
    pid_t server = 0;
    tolvane::testsupport::MountedVolume* volume = nullptr;  // a volume: restarted for the cold listing
    std::vector<Rates> rounds;
    std::vector<double> listingRatios;  // backing directory's time / its time, per round
};

void usage(const char* program) {
    std::printf(
        "usage: %s [--rounds N] [--baseline PROGRAM] [--listing-only] [FILES [TREE_FILES]]\n"
        "  FILES       files created, stated and unlinked per round (default 10000)\n"
        "  TREE_FILES  files of the tree listed with find (default 100000; 0: no listing)\n"
        "  --rounds N  rounds, each file system in turn (default 3)\n"
        "  --baseline PROGRAM  another build of the volume program, measured beside this one\n"
        "  --listing-only      only the listing of the tree\n",
        program);
}

// A count given on the command line; nothing else is one.
std::optional<std::size_t> count(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 12)
        return std::nullopt;
    return static_cast<std::size_t>(std::stoull(text));
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    std::string baseline;
    std::vector<std::size_t> counts;
    bool listingOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage(argv[0]);
            return 0;
        }
        if (arg == "--rounds" && i + 1 < argc) {
            const auto n = count(argv[++i]);
            if (!n || *n == 0 || *n > 1000) {
                usage(argv[0]);
                return 2;
            }
            rounds = static_cast<int>(*n);
        } else if (arg == "--baseline" && i + 1 < argc) {
            baseline = argv[++i];
        } else if (arg == "--listing-only") {
            listingOnly = true;
        } else if (const auto n = count(arg); n && (*n > 0 || counts.size() == 1) && counts.size() < 2) {
            counts.push_back(*n);
        } else {
            usage(argv[0]);
            return 2;
        }
    }
    const std::size_t files = counts.size() > 0 ? counts[0] : 10'000;
    const std::size_t treeFiles = counts.size() > 1 ? counts[1] : 100'000;
    std::printf("files=%zu tree=%zu rounds=%d cores=%u load=%.2f\n", files, treeFiles, rounds,
                std::thread::hardware_concurrency(), loadAverage());
    try {
        tolvane::testsupport::MountedVolume volume;
        std::optional<tolvane::testsupport::MountedVolume> previous;
        if (!baseline.empty())
            previous.emplace(fs::path(baseline));
        std::vector<Subject> subjects;
        subjects.push_back({"volume", volume.path(), volume.pid(), &volume, {}, {}});
        if (previous)
            subjects.push_back({"baseline volume", previous->path(), previous->pid(), &*previous, {}, {}});
        if (!listingOnly) {
            const Rates backing = measure(volume.backing() / "bench-backing", files);
            print("backing directory", backing);
            // The anchors: passthrough_ll as it comes, and with the permission
            // checking the volume must use.
            struct Anchor {
                const char* name;
                const char* options;
                pid_t pid = -1;
                fs::path mnt;
            };
            std::vector<Anchor> anchors;
#ifdef PASSTHROUGH_LL
            anchors.push_back({"passthrough_ll", ""});
            anchors.push_back({"passthrough_ll+perm", ",default_permissions"});
            for (std::size_t a = 0; a < anchors.size(); ++a) {
                Anchor& anchor = anchors[a];
                const fs::path anchorRoot = volume.backing().parent_path() / ("anchor-" + std::to_string(a));
                fs::create_directories(anchorRoot / "source");
                fs::create_directories(anchorRoot / "mnt");
                anchor.mnt = anchorRoot / "mnt";
                const std::string options = "source=" + (anchorRoot / "source").native() + anchor.options;
                std::vector<std::string> args{PASSTHROUGH_LL, "-f", "-o", options, anchor.mnt.native()};
                std::vector<char*> argvAnchor;
                for (auto& arg : args)
                    argvAnchor.push_back(arg.data());
                argvAnchor.push_back(nullptr);
                if (::posix_spawn(&anchor.pid, argvAnchor[0], nullptr, nullptr, argvAnchor.data(), environ) != 0) {
                    anchor.pid = -1;
                    continue;
                }
                for (int i = 0; i < 500 && !isMountPoint(anchor.mnt); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                subjects.push_back({anchor.name, anchor.mnt, anchor.pid, nullptr, {}, {}});
            }
#else
            std::printf("passthrough_ll: not built (libfuse3-dev's examples are missing)\n");
#endif
            // In turns, so that all see the same changes of the machine's load;
            // each figure is the median of its rounds.
            for (int round = 0; round < rounds; ++round) {
                for (std::size_t k = 0; k < subjects.size(); ++k) {
                    Subject& s = subjects[(k + static_cast<std::size_t>(round)) % subjects.size()];
                    s.rounds.push_back(measure(s.root / ("bench-" + std::to_string(round)), files, s.server));
                }
            }
            for (const Subject& s : subjects)
                print(s.name.c_str(), median(s.rounds));
            for (const Subject& anchorSubject : subjects) {
                if (anchorSubject.volume != nullptr)
                    continue;
                const Rates anchor = median(anchorSubject.rounds);
                const char* anchorName = anchorSubject.name.c_str();
                for (const Subject& s : subjects) {
                    if (s.volume == nullptr)
                        continue;
                    // Ratios per round (each against the anchor of its own round), then their median.
                    std::vector<double> create, stat, unlink;
                    for (std::size_t r = 0; r < s.rounds.size(); ++r) {
                        create.push_back(s.rounds[r].create / anchorSubject.rounds[r].create);
                        stat.push_back(s.rounds[r].stat / anchorSubject.rounds[r].stat);
                        unlink.push_back(s.rounds[r].unlink / anchorSubject.rounds[r].unlink);
                    }
                    std::printf("%s / %s: create %.2f  stat %.2f  unlink %.2f (goal >= 1.0; median of %d rounds)\n",
                                s.name.c_str(), anchorName, median(create), median(stat), median(unlink), rounds);
                    const Rates m = median(s.rounds);
                    std::printf("  server CPU per op, %s / %s: create %.2f  stat %.2f  unlink %.2f\n", anchorName,
                                s.name.c_str(), anchor.createCpu / m.createCpu, anchor.statCpu / m.statCpu,
                                anchor.unlinkCpu / m.unlinkCpu);
                }
            }
            for (const Anchor& anchor : anchors) {
                if (anchor.pid <= 0)
                    continue;
                std::system(("fusermount3 -u '" + anchor.mnt.native() + "'").c_str());
                int status = 0;
                ::waitpid(anchor.pid, &status, 0);
            }
            std::printf("load after the metadata rounds: %.2f\n", loadAverage());
        }

        std::erase_if(subjects, [](const Subject& s) { return s.volume == nullptr; });
        if (treeFiles > 0) {
            for (Subject& s : subjects)
                makeTree(s.volume->backing() / "tree", treeFiles);
            std::vector<double> backingSeconds;
            for (int round = 0; round < rounds; ++round) {
                const double below = listingSeconds(volume.backing() / "tree");
                backingSeconds.push_back(below);
                for (std::size_t k = 0; k < subjects.size(); ++k) {
                    Subject& s = subjects[(k + static_cast<std::size_t>(round)) % subjects.size()];
                    s.volume->restart();  // the kernel knows nothing of the tree now
                    const double through = listingSeconds(s.volume->path() / "tree");
                    s.listingRatios.push_back(below / through);
                    std::printf("  round %d: %s %.2f s (backing %.2f s)\n", round, s.name.c_str(), through, below);
                }
            }
            for (const Subject& s : subjects) {
                std::printf(
                    "find over %zu files, fresh %s: ratio %.2f (goal >= 0.5; median of %d rounds; backing %.2f s)\n",
                    treeFiles, s.name.c_str(), median(s.listingRatios), rounds, median(backingSeconds));
            }
        }
        std::printf("load at the end: %.2f\n", loadAverage());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "metadata-bench: %s\n", error.what());
        return 2;
    }
    return 0;
}
