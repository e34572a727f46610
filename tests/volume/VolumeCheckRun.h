#pragma once
// What the tests of `brisma-volume --check` share: a volume unmounted as
// users unmount it, and a check run on a backing directory with what it
// printed sorted by path.

#include "support/MountedVolume.h"
#include "volume/VolumeTestUtil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace tolvane::volumetest {

// The value of attribute `name` of `path` itself (not of what a link leads
// to); empty when it has none.
inline std::string attributeOf(const std::filesystem::path& path, const char* name) {
    std::string value(65536, '\0');
    const ssize_t n = ::lgetxattr(path.c_str(), name, value.data(), value.size());
    value.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return value;
}

// Waits until no volume serves `backing` any more (its lock is free), for
// ten seconds at most.
inline void waitForRelease(const std::filesystem::path& backing) {
    const int fd = ::open((backing / ".brisma-volume" / "lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    bool released = false;
    for (int i = 0; i < 1000 && !released; ++i) {
        released = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
        if (!released)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(fd);
    ASSERT_TRUE(released);
}

// Unmounts `volume` as a user does, and waits until it has let go of its
// backing directory.
inline void unmountAsUser(const testsupport::MountedVolume& volume) {
    ASSERT_EQ(std::system(("fusermount3 -u " + quoted(volume.path())).c_str()), 0);
    waitForRelease(volume.backing());
}

// What `brisma-volume --check` printed and its exit status; a check still
// running after 20 seconds is killed (status 137).
struct CheckRun {
    int status = -1;
    // Relative path -> problems, from "BACKING/PATH: problem" lines.
    std::multimap<std::string, std::string> findings;
    // The last line that names no path.
    std::string summary;
    std::string output;

    [[nodiscard]] std::string problemsOf(const std::string& path) const {
        std::string out;
        const auto [from, to] = findings.equal_range(path);
        for (auto it = from; it != to; ++it)
            out += it->second + "\n";
        return out;
    }
};

inline CheckRun check(const std::filesystem::path& backing) {
    CheckRun result;
    result.output = run("timeout -s KILL 20 " + quoted(testsupport::MountedVolume::program()) + " --check " +
                        quoted(backing) + " 2>&1; echo \"exit $?\"");
    std::istringstream lines(result.output);
    const std::string prefix = backing.string() + "/";
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("exit ")) {
            result.status = std::stoi(line.substr(5));
        } else if (line.starts_with(prefix)) {
            const std::size_t colon = line.find(": ", prefix.size());
            result.findings.emplace(line.substr(prefix.size(), colon - prefix.size()), line.substr(colon + 2));
        } else {
            result.summary = line;
        }
    }
    return result;
}

}  // namespace tolvane::volumetest
