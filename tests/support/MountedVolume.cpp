#include "support/MountedVolume.h"

#include "support/FileContent.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <utility>
#include <sys/prctl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tolvane::testsupport {
namespace {

using namespace std::chrono_literals;

pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path* output, int input = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0)
        posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    if (output != nullptr) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output->c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    return pid;
}

int runQuietly(const std::vector<std::string>& argv) {
    const std::filesystem::path devNull("/dev/null");
    const pid_t pid = spawn(argv, &devNull);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool isMountPoint(const std::filesystem::path& path) {
    struct stat here {
    }, parent{};
    if (::stat(path.c_str(), &here) != 0)
        return errno == ENOTCONN;  // a dead FUSE mount
    if (::stat(path.parent_path().c_str(), &parent) != 0)
        return false;
    return here.st_dev != parent.st_dev;
}

// Waits up to `timeout` for the child to exit; true when it did.
bool waitForExit(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno == ECHILD))
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
}

// Waits up to `timeout` for the child to exit; its exit code, or -1 when it
// was killed or did not exit in time (it is killed then).
int exitCodeWithin(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return -1;
        }
        std::this_thread::sleep_for(2ms);
    }
}

// The command line of process `pid`, or "" when it is gone.
std::string commandLineOf(const std::string& pid) {
    std::string text;
    const int fd = ::open(("/proc/" + pid + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0)
            text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return n < 0 ? std::string() : text;
}

// The process whose command line is exactly `argv`, or -1.
pid_t findProcess(const std::vector<std::string>& argv) {
    std::string wanted;
    for (const auto& arg : argv) {
        wanted += arg;
        wanted.push_back('\0');
    }
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (commandLineOf(name) == wanted)
            return static_cast<pid_t>(std::stol(name));
    }
    return -1;
}

// Starts the volume program. It gets SIGTERM (and unmounts) when the thread
// that started it ends, so a test process that dies mid-test leaves no mount.
pid_t spawnVolume(const std::vector<std::string>& argv, const std::filesystem::path& log) {
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        // Only async-signal-safe calls until exec.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(127);
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::dup2(fd, STDOUT_FILENO);
            ::dup2(fd, STDERR_FILENO);
        }
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

}  // namespace

std::optional<std::string> MountedVolume::unavailableReason() {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        return std::string("FUSE is not available here (/dev/fuse: ") + std::strerror(errno) +
               "); volume tests skipped";
    }
    return std::nullopt;
}

std::filesystem::path MountedVolume::program() {
    return BRISMA_VOLUME_PROGRAM;
}

std::filesystem::path MountedVolume::olderProgram() {
    return OLDER_VOLUME_PROGRAM;
}

MountedVolume::MountedVolume(std::filesystem::path volumeProgram, Mode mode)
    : m_program(std::move(volumeProgram)), m_mode(mode) {
    // Under TMPDIR when set: a bench may then put the backing directory on
    // another file system (a memory one, to take the disk out of a figure).
    std::string pattern = (std::filesystem::temp_directory_path() / "brisma-volume-test-XXXXXX").native();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    m_root = pattern;
    // Tests act as other users too; they must reach the mount point.
    ::chmod(m_root.c_str(), 0755);
    m_backing = m_root / "backing";
    m_mountPoint = m_root / "mnt";
    m_log = m_root / "volume.log";
    std::filesystem::create_directory(m_backing);
    std::filesystem::create_directory(m_mountPoint);
    try {
        startWatcher();
        start();
    } catch (...) {
        stop();
        stopWatcher();
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
        throw;
    }
}

MountedVolume::~MountedVolume() {
    stop();
    stopWatcher();
    // Never descend into a mount that could not be cleared.
    std::error_code ignored;
    if (!isMountPoint(m_mountPoint))
        std::filesystem::remove_all(m_root, ignored);
}

void MountedVolume::start() {
    std::vector<std::string> argv{m_program.string(), m_backing.string(), m_mountPoint.string()};
    if (m_mode == Mode::foreground)
        argv.insert(argv.begin() + 1, "-f");
    // Other users reach a root-mounted volume only with allow_other, which
    // root may always ask for.
    if (::geteuid() == 0) {
        argv.emplace_back("-o");
        argv.emplace_back("allow_other");
    }
    if (m_mode == Mode::background) {
        startInBackground(argv);
        return;
    }
    m_pid = spawnVolume(argv, m_log);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!isMountPoint(m_mountPoint)) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            throw std::runtime_error("the volume program exited before mounting:\n" + fileContent(m_log));
        }
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("the volume did not mount within 10 s:\n" + fileContent(m_log));
        }
        std::this_thread::sleep_for(5ms);
    }
}

void MountedVolume::startInBackground(const std::vector<std::string>& argv) {
    // The program returns once the volume is mounted and its daemon runs.
    const int code = exitCodeWithin(spawn(argv, &m_log), 10s);
    if (code != 0) {
        throw std::runtime_error("the volume program failed (" + std::to_string(code) + "):\n" + fileContent(m_log));
    }
    if (!isMountPoint(m_mountPoint))
        throw std::runtime_error("the volume program returned without mounting:\n" + fileContent(m_log));
    // The daemon carries the same command line (the mount point is this
    // volume's alone), and its parent has exited: it is the one left.
    const pid_t daemon = findProcess(argv);
    if (daemon < 0)
        throw std::runtime_error("the volume's daemon is not found");
    m_pidFd = static_cast<int>(::syscall(SYS_pidfd_open, daemon, 0));
    if (m_pidFd < 0)
        throw std::runtime_error(std::string("pidfd_open: ") + std::strerror(errno));
    m_pid = daemon;
}

bool MountedVolume::waitForServerExit(int timeoutMs) {
    if (m_pidFd < 0)
        return waitForExit(m_pid, std::chrono::milliseconds(timeoutMs));
    pollfd wait{m_pidFd, POLLIN, 0};
    int n = 0;
    while ((n = ::poll(&wait, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    return n > 0;
}

// A process started now that waits for this one to end (its pipe's write
// end closes then, with every descriptor), and then unmounts the volume, so
// a crashed test leaves no mount behind. A line on the pipe lets it go
// without unmounting.
void MountedVolume::startWatcher() {
    if (m_mode != Mode::background)
        return;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    const std::filesystem::path devNull("/dev/null");
    try {
        m_watcher = spawn({"/bin/sh", "-c",
                           "if read -r _; then exit 0; fi; "
                           "fusermount3 -u -z -- \"$0\" || umount -l -- \"$0\"",
                           m_mountPoint.string()},
                          &devNull, ends[0]);
    } catch (...) {
        ::close(ends[0]);
        ::close(ends[1]);
        throw;
    }
    ::close(ends[0]);
    m_watcherPipe = ends[1];
}

void MountedVolume::stopWatcher() {
    if (m_watcherPipe >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(m_watcherPipe, "\n", 1);
        ::close(m_watcherPipe);
        m_watcherPipe = -1;
    }
    if (m_watcher > 0) {
        (void)exitCodeWithin(m_watcher, 10s);
        m_watcher = -1;
    }
}

void MountedVolume::stop() {
    if (isMountPoint(m_mountPoint) &&
        runQuietly({"fusermount3", "-u", "-z", m_mountPoint.string()}) != 0) {
        runQuietly({"umount", "-l", m_mountPoint.string()});
    }
    if (m_pid > 0) {
        if (!waitForServerExit(10000)) {
            kill();
            return;
        }
        forgetServer();
    }
}

void MountedVolume::forgetServer() {
    // A child of this process is reaped; a daemon is not this process's child.
    if (m_pidFd < 0) {
        (void)waitForExit(m_pid, 0ms);
    } else {
        ::close(m_pidFd);
        m_pidFd = -1;
    }
    m_pid = -1;
}

void MountedVolume::kill() {
    if (m_pid > 0) {
        if (m_pidFd >= 0)
            (void)::syscall(SYS_pidfd_send_signal, m_pidFd, SIGKILL, nullptr, 0);
        else
            ::kill(m_pid, SIGKILL);
        (void)waitForServerExit(10000);
        forgetServer();
    }
    if (isMountPoint(m_mountPoint) &&
        runQuietly({"fusermount3", "-u", "-z", m_mountPoint.string()}) != 0) {
        runQuietly({"umount", "-l", m_mountPoint.string()});
    }
}

std::string MountedVolume::logText() const {
    return fileContent(m_log);
}

void MountedVolume::restart() {
    stop();
    start();
}

void MountedVolume::restart(Mode mode) {
    stop();
    if (mode != m_mode) {
        stopWatcher();
        m_mode = mode;
        startWatcher();
    }
    start();
}

}  // namespace tolvane::testsupport
