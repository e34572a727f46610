// metadata-bench [FILES [TREE_FILES]]
//
// Per-file metadata cost of a mounted volume: creates, stats and unlinks
// FILES files (default 10,000) in one folder on the backing directory, on
// the volume and on libfuse's passthrough_ll example over its own folder (the
// anchor of the goal: the volume at least as fast), then lists a tree of
// TREE_FILES files (default 100,000, made directly in the backing directory)
// with `find -printf '%s\n'` on a freshly mounted volume (nothing of it known
// to the kernel) and on the backing directory (goal: at least half its
// speed). Prints operations per second and the ratios; the machine's load is
// printed too, since other work changes every figure.

#include "support/MountedVolume.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
};

double perSecond(std::size_t count, Clock::time_point start) {
    return static_cast<double>(count) / std::chrono::duration<double>(Clock::now() - start).count();
}

Rates measure(const fs::path& folder, std::size_t files) {
    fs::create_directories(folder);
    std::vector<std::string> names;
    names.reserve(files);
    for (std::size_t i = 0; i < files; ++i)
        names.push_back((folder / ("file-" + std::to_string(i))).native());
    Rates rates;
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
    start = Clock::now();
    struct stat st {};
    for (const auto& name : names)
        (void)::lstat(name.c_str(), &st);
    rates.stat = perSecond(files, start);
    start = Clock::now();
    for (const auto& name : names)
        (void)::unlink(name.c_str());
    rates.unlink = perSecond(files, start);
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

void print(const char* what, const Rates& r) {
    std::printf("%-22s create %8.0f/s  stat %8.0f/s  unlink %8.0f/s\n", what, r.create, r.stat, r.unlink);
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
        const Rates ours = measure(volume.path() / "bench-volume", files);
        print("backing directory", backing);
        print("volume", ours);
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
            const Rates anchor = measure(anchorRoot / "mnt" / "bench", files);
            print("passthrough_ll", anchor);
            std::printf("volume / passthrough_ll: create %.2f  stat %.2f  unlink %.2f (goal >= 1.0)\n",
                        ours.create / anchor.create, ours.stat / anchor.stat, ours.unlink / anchor.unlink);
            std::system(("fusermount3 -u '" + mnt + "'").c_str());
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
#else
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
