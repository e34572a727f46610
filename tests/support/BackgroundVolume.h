#pragma once
// A Brisma decmpfs volume started the way users start it: the volume program
// of this build without -f, which mounts, goes to the background and lets
// its starter return. A private temporary folder holds the backing directory
// ("backing") and the mount point ("mnt"). The destructor unmounts (which
// ends the program) and removes the folder, also when the test failed.
// Construction throws std::runtime_error when the mount fails; tests using
// it check TOLVANE_REQUIRE_FUSE() first and carry the ctest label "volume".

#include "support/MountedVolume.h"

#include <cerrno>
#include <filesystem>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace tolvane::testsupport {

class BackgroundVolume {
public:
    BackgroundVolume() {
        std::string pattern = (std::filesystem::temp_directory_path() / "brisma-background-XXXXXX").native();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        m_root = pattern;
        m_backing = m_root / "backing";
        m_mountPoint = m_root / "mnt";
        std::filesystem::create_directory(m_backing);
        std::filesystem::create_directory(m_mountPoint);
        std::string program = MountedVolume::program().native();
        std::string backing = m_backing.native();
        std::string mountPoint = m_mountPoint.native();
        char* args[] = {program.data(), backing.data(), mountPoint.data(), nullptr};
        pid_t pid = -1;
        int status = -1;
        if (::posix_spawn(&pid, args[0], nullptr, nullptr, args, environ) == 0) {
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        struct stat here {};
        struct stat above {};
        m_mounted = ::stat(m_mountPoint.c_str(), &here) == 0 && ::stat(m_root.c_str(), &above) == 0 &&
                    here.st_dev != above.st_dev;
        if (!m_mounted || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            clear();
            throw std::runtime_error("the volume did not mount in the background");
        }
    }
    ~BackgroundVolume() { clear(); }
    BackgroundVolume(const BackgroundVolume&) = delete;
    BackgroundVolume& operator=(const BackgroundVolume&) = delete;

    // The mount point: work here.
    [[nodiscard]] const std::filesystem::path& path() const { return m_mountPoint; }
    // The backing directory.
    [[nodiscard]] const std::filesystem::path& backing() const { return m_backing; }

private:
    void clear() {
        if (m_mounted && ::umount2(m_mountPoint.c_str(), 0) != 0 && ::umount2(m_mountPoint.c_str(), MNT_DETACH) != 0) {
            // Not root: the FUSE helper unmounts what the user mounted.
            std::string helper = "fusermount3";
            std::string option = "-uz";
            std::string mountPoint = m_mountPoint.native();
            char* args[] = {helper.data(), option.data(), mountPoint.data(), nullptr};
            pid_t pid = -1;
            int status = 0;
            if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args, environ) == 0) {
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
            }
        }
        m_mounted = false;
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    std::filesystem::path m_root;
    std::filesystem::path m_backing;
    std::filesystem::path m_mountPoint;
    bool m_mounted = false;
};

}  // namespace tolvane::testsupport
