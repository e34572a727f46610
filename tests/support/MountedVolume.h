#pragma once
// A Brisma decmpfs volume mounted for one test: a private temporary folder
// (mkdtemp under /tmp) holds the backing directory and the mount point; the
// volume program (brisma-volume from this build) runs in the foreground as a
// child process. The destructor always unmounts, stops the program and
// removes the folder, also when the test failed.
//
//   TEST(Thing, Works) {
//       TOLVANE_REQUIRE_FUSE();
//       tolvane::testsupport::MountedVolume volume;
//       write(volume.path() / "a.txt", ...);
//   }
//
// Tests using it carry the ctest label "volume". Construction throws
// std::runtime_error (with the program's output) when the mount fails. The
// program stops and unmounts by itself when the thread that mounted it ends,
// so a test process that crashes leaves no mount behind: construct it on the
// thread that runs the test. Tests may run in parallel.

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace tolvane::testsupport {

class MountedVolume {
public:
    // Why no volume can be mounted here (no /dev/fuse), or nothing.
    [[nodiscard]] static std::optional<std::string> unavailableReason();
    // The volume program of this build.
    [[nodiscard]] static std::filesystem::path program();

    MountedVolume() : MountedVolume(program()) {}
    // Runs `volumeProgram` in place of this build's (a bench comparing two
    // builds of the volume).
    explicit MountedVolume(std::filesystem::path volumeProgram);
    ~MountedVolume();
    MountedVolume(const MountedVolume&) = delete;
    MountedVolume& operator=(const MountedVolume&) = delete;

    // The mount point: work here.
    [[nodiscard]] const std::filesystem::path& path() const { return m_mountPoint; }
    // The backing directory: what the volume keeps on disk.
    [[nodiscard]] const std::filesystem::path& backing() const { return m_backing; }
    [[nodiscard]] pid_t pid() const { return m_pid; }
    // What the volume program wrote to its standard output and error so far.
    [[nodiscard]] std::string logText() const;

    // Kills the volume program with SIGKILL, as a crash would, and clears
    // the dead mount. The volume stays down until restart().
    void kill();
    // Unmounts (if mounted) and mounts the same backing directory again.
    void restart();

private:
    void start();
    void stop();

    std::filesystem::path m_program;
    std::filesystem::path m_root;
    std::filesystem::path m_backing;
    std::filesystem::path m_mountPoint;
    std::filesystem::path m_log;
    pid_t m_pid = -1;
};

}  // namespace tolvane::testsupport

// Skips the current test, with the reason, where FUSE is not available.
#define TOLVANE_REQUIRE_FUSE()                                                              \
    do {                                                                                    \
        if (const auto reason = ::tolvane::testsupport::MountedVolume::unavailableReason()) \
            GTEST_SKIP() << *reason;                                                        \
    } while (false)
