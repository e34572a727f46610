#pragma once
// A Brisma decmpfs volume mounted for one test: a private temporary folder
// (mkdtemp under /tmp) holds the backing directory and the mount point; the
// volume program (brisma-volume from this build) is started as users start
// it, in the background: it forks, its first process exits once the volume
// is mounted, and the daemon serves it. The destructor always unmounts, stops
// the program and removes the folder, also when the test failed.
//
//   TEST(Thing, Works) {
//       TOLVANE_REQUIRE_FUSE();
//       tolvane::testsupport::MountedVolume volume;
//       write(volume.path() / "a.txt", ...);
//   }
//
// Tests using it carry the ctest label "volume". Construction throws
// std::runtime_error (with the program's output) when the mount fails. A
// test process that crashes leaves no mount behind: a watcher process
// unmounts the volume when the test process ends (in the foreground mode,
// the program stops and unmounts by itself when the thread that mounted it
// ends: construct it on the thread that runs the test). Tests may run in
// parallel.
//
// A daemon's standard streams lead to /dev/null: tests that read what the
// program writes (logText()) mount it in the foreground mode (`-f`).

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tolvane::testsupport {

class MountedVolume {
public:
    // Why no volume can be mounted here (no /dev/fuse), or nothing.
    [[nodiscard]] static std::optional<std::string> unavailableReason();
    // The volume program of this build.
    [[nodiscard]] static std::filesystem::path program();
    // A stand-in for the volume program of an older build, which does not
    // speak this build's protocol (OlderVolume.cpp).
    [[nodiscard]] static std::filesystem::path olderProgram();

    enum class Mode { background, foreground };

    explicit MountedVolume(Mode mode = Mode::background) : MountedVolume(program(), mode) {}
    // Runs `volumeProgram` in place of this build's (a bench comparing two
    // builds of the volume).
    explicit MountedVolume(std::filesystem::path volumeProgram, Mode mode = Mode::background);
    ~MountedVolume();
    MountedVolume(const MountedVolume&) = delete;
    MountedVolume& operator=(const MountedVolume&) = delete;

    // The mount point: work here.
    [[nodiscard]] const std::filesystem::path& path() const { return m_mountPoint; }
    // The backing directory: what the volume keeps on disk.
    [[nodiscard]] const std::filesystem::path& backing() const { return m_backing; }
    // The process serving the volume (the daemon in the background mode).
    [[nodiscard]] pid_t pid() const { return m_pid; }
    [[nodiscard]] Mode mode() const { return m_mode; }
    // What the volume program wrote to its standard output and error so far
    // (in the background mode, only until it went into the background).
    [[nodiscard]] std::string logText() const;

    // Kills the volume program with SIGKILL, as a crash would, and clears
    // the dead mount. The volume stays down until restart().
    void kill();
    // Unmounts (if mounted) and mounts the same backing directory again.
    void restart();
    // The same, with the program started in `mode` from now on.
    void restart(Mode mode);

private:
    void start();
    void startInBackground(const std::vector<std::string>& argv);
    void stop();
    // Waits up to `timeout` for the serving process to end; true when it did.
    bool waitForServerExit(int timeoutMs);
    // Closes what refers to the ended serving process.
    void forgetServer();
    void startWatcher();
    void stopWatcher();

    std::filesystem::path m_program;
    std::filesystem::path m_root;
    std::filesystem::path m_backing;
    std::filesystem::path m_mountPoint;
    std::filesystem::path m_log;
    Mode m_mode;
    pid_t m_pid = -1;
    // The daemon's process descriptor (background mode): it is no child of
    // this process, so its end is waited for through this.
    int m_pidFd = -1;
    // The watcher that unmounts when this process ends, and the pipe end
    // whose closing tells it so.
    pid_t m_watcher = -1;
    int m_watcherPipe = -1;
};

}  // namespace tolvane::testsupport

// Skips the current test, with the reason, where FUSE is not available.
#define TOLVANE_REQUIRE_FUSE()                                                              \
    do {                                                                                    \
        if (const auto reason = ::tolvane::testsupport::MountedVolume::unavailableReason()) \
            GTEST_SKIP() << *reason;                                                        \
    } while (false)
