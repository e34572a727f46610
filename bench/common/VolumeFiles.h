#pragma once
// What the volume benchmarks make and read their files with: log-like text
// that compresses as logs do, compressed files made through a volume,
// whole-file reads checked against the expected size, a volume unmounted as
// users unmount it, and the times taken. A failing system call ends the
// benchmark: a figure measured past one would mean nothing.

#include "platform/Platform.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::bench {

[[noreturn]] inline void fail(const char* what) {
    std::perror(what);
    std::exit(1);
}

// `size` bytes of log-like text; the same seed gives the same text.
inline std::vector<std::byte> textContent(std::size_t size, std::uint64_t seed = 0) {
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

// The wall-clock seconds `run` takes.
inline double seconds(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Calls `work` with every index below `count`, on `threads` threads that
// each take the next index in turn.
inline void forEachOnThreads(int count, int threads, const std::function<void(int)>& work) {
    std::atomic<int> next{0};
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i; (i = next.fetch_add(1)) < count;)
                work(i);
        });
    }
}

// Makes `path`, on a mounted volume, a compressed file whose form is
// `attribute` and `fork` (empty for the inline form), as the engine's work
// file gets its form: attribute, fork, flag.
inline void makeCompressedFile(const std::filesystem::path& path, std::span<const std::byte> attribute,
                               std::span<const std::byte> fork = {}) {
    namespace pf = tolvane::platform;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::close(fd) != 0)
        fail("create");
    if (pf::setxattr(path.c_str(), pf::kDecmpfsXattr, attribute.data(), attribute.size(), 0, 0) != 0)
        fail("set the compression attribute");
    if (!fork.empty() && pf::setxattr(path.c_str(), pf::kResourceForkXattr, fork.data(), fork.size(), 0, 0) != 0)
        fail("write the resource fork");
    if (pf::chflags(path.c_str(), pf::UF_COMPRESSED) != 0)
        fail("set the compressed flag");
}

// Unmounts the volume at `mountPoint` as users do, and waits until it has
// let go of its backing directory `backing` (its lock is free).
inline void unmountAsUser(const std::filesystem::path& mountPoint, const std::filesystem::path& backing) {
    if (std::system(("fusermount3 -u '" + mountPoint.string() + "'").c_str()) != 0)
        fail("fusermount3");
    const int lock = ::open((backing / ".brisma-volume" / "lock").c_str(), O_RDONLY | O_CLOEXEC);
    if (lock < 0 || ::flock(lock, LOCK_SH) != 0)
        fail("wait for the volume's end");
    ::close(lock);
}

// Reads `fd` to its end in 1 MiB reads; returns the bytes read.
inline std::uint64_t readToEnd(int fd) {
    std::vector<char> buffer(1u << 20);
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0)
            fail("read");
        if (n == 0)
            break;
        total += static_cast<std::uint64_t>(n);
    }
    return total;
}

// Reads the file whole and ends the benchmark unless it held `expected`
// bytes. With `evictFirst`, the file's cached pages are dropped first.
inline void readWhole(const std::filesystem::path& path, std::size_t expected, bool evictFirst = false) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail("open for reading");
    if (evictFirst)
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    const std::uint64_t total = readToEnd(fd);
    ::close(fd);
    if (total != expected) {
        std::fprintf(stderr, "read %llu bytes, expected %zu\n", static_cast<unsigned long long>(total), expected);
        std::exit(1);
    }
}

// The processor time (user and system, all threads) of process `pid` so far,
// in seconds; nothing when its /proc entry cannot be read.
inline std::optional<double> processCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 > text.size())
        return std::nullopt;
    // After the command name (which may hold blanks): the state is field 3,
    // user and system time fields 14 and 15.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14)
            ticks += std::stod(field);
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace tolvane::bench
