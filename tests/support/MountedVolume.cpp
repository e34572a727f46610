#include "support/MountedVolume.h"

#include "support/FileContent.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <utility>
#include <sys/prctl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tolvane::testsupport {
namespace {

using namespace std::chrono_literals;

pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path* output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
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

MountedVolume::MountedVolume(std::filesystem::path volumeProgram) : m_program(std::move(volumeProgram)) {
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
        start();
    } catch (...) {
        stop();
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
        throw;
    }
}

MountedVolume::~MountedVolume() {
    stop();
    // Never descend into a mount that could not be cleared.
    std::error_code ignored;
    if (!isMountPoint(m_mountPoint))
        std::filesystem::remove_all(m_root, ignored);
}

void MountedVolume::start() {
    std::vector<std::string> argv{m_program.string(), "-f", m_backing.string(), m_mountPoint.string()};
    // Other users reach a root-mounted volume only with allow_other, which
    // root may always ask for.
    if (::geteuid() == 0) {
        argv.emplace_back("-o");
        argv.emplace_back("allow_other");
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

void MountedVolume::stop() {
    if (isMountPoint(m_mountPoint))
        runQuietly({"fusermount3", "-u", "-z", m_mountPoint.string()});
    if (m_pid > 0) {
        if (!waitForExit(m_pid, 10s)) {
            ::kill(m_pid, SIGKILL);
            (void)waitForExit(m_pid, 10s);
        }
        m_pid = -1;
    }
}

void MountedVolume::kill() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        (void)waitForExit(m_pid, 10s);
        m_pid = -1;
    }
    if (isMountPoint(m_mountPoint))
        runQuietly({"fusermount3", "-u", "-z", m_mountPoint.string()});
}

std::string MountedVolume::logText() const {
    return fileContent(m_log);
}

void MountedVolume::restart() {
    stop();
    start();
}

}  // namespace tolvane::testsupport
