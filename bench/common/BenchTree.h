#pragma once
// The benchmarks' tree of 200,000 sparse files: 40 top folders x 10
// subfolders x 5 leaf folders, 95 files per leaf and 25 in every subfolder;
// four tenths of the files are 0-3 kB, four tenths 100-400 kB, two tenths 50 or
// 100 MB (sparse, so the tree costs no disk space); one in three is ".jpg",
// the others ".dat". The same seed builds the same tree.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

namespace tolvane::bench {

inline constexpr int fileCount = 200'000;

inline void buildTree(const std::filesystem::path& root) {
    std::mt19937_64 random(42);
    std::uniform_int_distribution<int> sizeClass(0, 9);
    int made = 0;
    const auto makeFile = [&](const std::filesystem::path& folder, int index) {
        const auto path = folder / ("file-" + std::to_string(index) + (index % 3 ? ".dat" : ".jpg"));
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::perror("open");
            std::exit(2);
        }
        const int c = sizeClass(random);
        const off_t size = c < 4 ? c * 1000 : c < 8 ? (c - 3) * 100'000 : (c - 7) * 50'000'000;
        if (::ftruncate(fd, size) != 0) {
            std::perror("ftruncate");
            std::exit(2);
        }
        ::close(fd);
        ++made;
    };
    for (int a = 0; a < 40 && made < fileCount; ++a) {
        const auto top = root / ("top-" + std::to_string(a));
        for (int b = 0; b < 10 && made < fileCount; ++b) {
            const auto middle = top / ("mid-" + std::to_string(b));
            for (int c = 0; c < 5 && made < fileCount; ++c) {
                const auto leaf = middle / ("leaf-" + std::to_string(c));
                std::filesystem::create_directories(leaf);
                for (int i = 0; i < 95 && made < fileCount; ++i) {
                    makeFile(leaf, i);
                }
            }
            for (int i = 0; i < 25 && made < fileCount; ++i) {
                makeFile(middle, i);
            }
        }
    }
    int extra = 0;
    while (made < fileCount) {
        makeFile(root, extra++);
    }
}

// The folder a benchmark works in: the one named on the command line, or a
// fresh one under /tmp that the caller removes when done.
struct BenchFolder {
    std::filesystem::path path;
    bool temporary = false;
};

// Nothing when no fresh folder could be made (the reason is printed).
inline std::optional<BenchFolder> benchFolder(int argc, char** argv, std::string pattern) {
    if (argc > 1)
        return BenchFolder{argv[1], false};
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return std::nullopt;
    }
    return BenchFolder{pattern, true};
}

}  // namespace tolvane::bench
