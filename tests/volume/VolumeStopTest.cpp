// The volume started as its user unit starts it (in the background, as the
// user who owns the folders) and stopped as systemd stops it: the unit's own
// stop command, then SIGTERM at once to whatever is left of the service; or
// the signal alone, at any moment once the program takes signals in hand
// (before that, a signal ends any program). A stop asked for is a
// success: every process of the service exits 0 and no mount stays behind.
// A volume that cannot serve still exits non-zero.

#include "support/MountedVolume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <random>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using tolvane::testsupport::MountedVolume;
namespace fs = std::filesystem;

// The unit's stop command as systemd runs it: the argument of its
// `ExecStop=/bin/sh -c '...'` with "$$" turned into "$".
std::string unitStopCommand() {
    std::ifstream unit(TOLVANE_SOURCE_DIR "/dist/brisma-volume.service.in");
    const std::string prefix = "ExecStop=/bin/sh -c '";
    for (std::string line; std::getline(unit, line);) {
        if (!line.starts_with(prefix) || !line.ends_with('\''))
            continue;
        std::string command = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        for (std::size_t at = 0; (at = command.find("$$", at)) != std::string::npos; ++at)
            command.erase(at, 1);
        return command;
    }
    return {};
}

bool mounted(const fs::path& mountPoint) {
    std::ifstream table("/proc/self/mountinfo");
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < 5 && fields >> field; ++i) {
        }
        if (field == mountPoint.native())
            return true;
    }
    return false;
}

// The text of a file under /proc, or nothing: the process may end while it
// is read (a stream would throw then).
std::string procText(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// Every process below `root`: what systemd signals in a service's control
// group. Read in one pass over /proc, each process's parent once: a daemon
// handed on from its starting process to `root` between two passes would be
// below neither in them. An ended process nobody waited for yet stays in the
// tree, since a child read a moment before it was handed on still names it.
std::vector<pid_t> descendantsOf(pid_t root) {
    std::vector<std::pair<pid_t, pid_t>> parents;  // pid, its parent
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string text = procText(entry.path() / "stat");
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(text.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        if (rest >> state >> ppid)
            parents.emplace_back(static_cast<pid_t>(std::stol(name)), ppid);
    }
    std::vector<pid_t> all{root};
    for (std::size_t i = 0; i < all.size(); ++i)
        for (const auto& [pid, ppid] : parents)
            if (ppid == all[i])
                all.push_back(pid);
    all.erase(all.begin());
    return all;
}

// The command line of `pid` and its state, as ps shows them.
std::string commandOf(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::string text = procText(proc + "/cmdline");
    std::replace(text.begin(), text.end(), '\0', ' ');
    std::istringstream status(procText(proc + "/status"));
    std::string state;
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("State:"))
            state = line.substr(7);
    return "[" + std::to_string(pid) + " " + text + "(" + state + ")]";
}

// Sends `signal` to every process below `root` as systemd does to a
// service's control group: over again until no new process turns up, since
// one may fork while the others are being signalled.
void signalService(pid_t root, int signal) {
    std::vector<pid_t> signalled;
    for (bool more = true; more;) {
        more = false;
        for (const pid_t pid : descendantsOf(root)) {
            if (std::find(signalled.begin(), signalled.end(), pid) != signalled.end())
                continue;
            ::kill(pid, signal);
            signalled.push_back(pid);
            more = true;
        }
    }
}

std::string describe(int status) {
    if (WIFEXITED(status))
        return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string("killed by ") + ::strsignal(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// Whether `pid` has begun to take SIGTERM in hand (blocked, or caught): a
// signal before that ends any program, whatever it is.
bool takesStopSignals(pid_t pid) {
    std::istringstream status(procText("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (!line.starts_with("SigBlk:") && !line.starts_with("SigCgt:"))
            continue;
        const unsigned long long mask = std::stoull(line.substr(line.find_first_not_of(" \t", 7)), nullptr, 16);
        if (mask & (1ULL << (SIGTERM - 1)))
            return true;
    }
    return false;
}

struct User {
    uid_t uid = 0;
    gid_t gid = 0;
};

// In a child: becomes `user`, as the service manager starts a user's unit.
void become(const User& user) {
    if (user.uid == 0)
        return;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(user.gid, user.gid, user.gid) != 0 ||
        ::setresuid(user.uid, user.uid, user.uid) != 0)
        ::_exit(125);
}

pid_t spawn(const User& user, const std::vector<std::string>& argv, const fs::path& log,
            const std::vector<std::string>& environment = {}) {
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(out, STDERR_FILENO) < 0)
        ::_exit(126);
    become(user);
    for (const std::string& assignment : environment)
        ::putenv(const_cast<char*>(assignment.c_str()));
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
}

// Waits for `pid`, a child, for at most a minute (which only bounds a hung
// run); kills it after that.
int waitFor(pid_t pid, std::string& problems, const std::string& what) {
    int status = 0;
    for (int tries = 0; tries < 6000; ++tries) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return status;
        ::usleep(10'000);
    }
    problems += what + " did not end within a minute; ";
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return status;
}

enum class Stop { unitStop, signalAfterMount, signalFromStart };

const char* name(Stop stop) {
    switch (stop) {
    case Stop::unitStop:
        return "the unit's stop, then SIGTERM";
    case Stop::signalAfterMount:
        return "SIGTERM after the mount";
    case Stop::signalFromStart:
        return "SIGTERM while it starts";
    }
    return "";
}

// One start and stop of the service in a scratch folder; what went wrong, or
// nothing. Runs in a process that is the subreaper of what it starts, as the
// service manager is: the daemon, once its starter has exited, is its child.
std::string startAndStop(const User& user, Stop stop, int delayUs, const std::string& stopCommand) {
    std::string problems;
    char pattern[] = "/tmp/brisma-volume-stop-XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        return "mkdtemp failed";
    const fs::path root = pattern;
    const fs::path backing = root / "backing";
    const fs::path mountPoint = root / "mount";
    const fs::path log = root / "log";
    fs::create_directory(backing);
    fs::create_directory(mountPoint);
    for (const fs::path& folder : {backing, mountPoint})
        if (::chown(folder.c_str(), user.uid, user.gid) != 0)
            return "chown failed";
    ::chmod(root.c_str(), 0755);

    const pid_t starter = spawn(user, {MountedVolume::program(), backing, mountPoint}, log);
    std::vector<std::pair<std::string, int>> ended;  // who, status
    if (stop == Stop::signalFromStart) {
        for (int tries = 0; tries < 100000 && !takesStopSignals(starter); ++tries)
            ::usleep(100);
        ::usleep(static_cast<useconds_t>(delayUs));
        signalService(::getpid(), SIGTERM);
        ended.emplace_back("the starting process", waitFor(starter, problems, "the starting process"));
    } else {
        const int status = waitFor(starter, problems, "the starting process");
        ended.emplace_back("the starting process", status);
        if (!mounted(mountPoint))
            problems += "the volume never mounted; ";
        // Something on the mount, as a session would have.
        std::ofstream(mountPoint / "note.txt") << "kept\n";
        if (stop == Stop::unitStop) {
            const pid_t stopper = spawn(user, {"/bin/sh", "-c", stopCommand}, log,
                                        {"BRISMA_MOUNTPOINT=" + mountPoint.native()});
            const int stopStatus = waitFor(stopper, problems, "the unit's stop command");
            if (stopStatus != 0)
                problems += "the unit's stop command: " + describe(stopStatus) + "; ";
        } else {
            ::usleep(static_cast<useconds_t>(delayUs));
        }
        signalService(::getpid(), SIGTERM);
    }
    // Whatever is left below this process (the daemon, the fusermount3 it
    // runs) ends by itself now.
    for (int tries = 0;; ++tries) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, tries < 6000 ? WNOHANG : 0);
        if (pid > 0) {
            ended.emplace_back("the volume's process " + std::to_string(pid), status);
            continue;
        }
        if (pid < 0 && errno == ECHILD)
            break;
        if (tries == 5999) {
            // From here on each is waited for, so that none is left to the
            // next round.
            problems += "the volume did not end within a minute:";
            for (const pid_t left : descendantsOf(::getpid()))
                problems += " " + commandOf(left);
            problems += "; ";
            signalService(::getpid(), SIGKILL);
        }
        ::usleep(10'000);
    }
    for (const auto& [who, status] : ended)
        if (status != 0)
            problems += who + ": " + describe(status) + "; ";
    if (mounted(mountPoint)) {
        problems += "a mount was left behind; ";
        ::umount2(mountPoint.c_str(), MNT_DETACH);
    }
    if (!problems.empty()) {
        std::ifstream text(log);
        problems += "its output: " + std::string((std::istreambuf_iterator<char>(text)), {});
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return problems;
}

// The unprivileged user the service runs as here: one the system names
// (fusermount3 asks for the name).
User serviceUser() {
    const passwd* nobody = ::getpwnam("nobody");
    return nobody == nullptr ? User{} : User{nobody->pw_uid, nobody->pw_gid};
}

// In a child process of its own: a mount namespace where the user may open
// /dev/fuse (as on a desktop system, where it is open to everyone), a
// subreaper for the service's processes, and the rounds. The report lists
// each round that went wrong.
std::string runRounds(int rounds, unsigned seed) {
    int report[2];
    // Not inherited by the programs the rounds start: a volume left running
    // would keep the report from ending.
    if (::pipe2(report, O_CLOEXEC) != 0)
        return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        std::string text;
        // This process is a copy of the test's: nothing may leave it but
        // through the report.
        try {
            const std::string stopCommand = unitStopCommand();
            User user;
            const fs::path device = "/tmp/brisma-volume-stop-fuse-" + std::to_string(::getpid());
            if (::getuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                ::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(10, 229)) == 0 &&
                ::chmod(device.c_str(), 0666) == 0 && ::mount(device.c_str(), "/dev/fuse", nullptr, MS_BIND, nullptr) == 0)
                user = serviceUser();
            ::unlink(device.c_str());
            if (stopCommand.empty())
                text += "the unit has no ExecStop=/bin/sh -c '...' line\n";
            ::prctl(PR_SET_CHILD_SUBREAPER, 1);
            std::mt19937 random(seed);
            for (int round = 0; round < rounds; ++round) {
                const Stop stop = round % 5 < 2 ? Stop::unitStop : round % 5 < 4 ? Stop::signalAfterMount
                                                                                  : Stop::signalFromStart;
                const User as = round % 2 == 0 ? user : User{};
                const int delayUs = std::uniform_int_distribution<int>(0, 150'000)(random);
                const std::string problems = startAndStop(as, stop, delayUs, stopCommand);
                if (!problems.empty())
                    text += "round " + std::to_string(round) + " (" + name(stop) + ", " + std::to_string(delayUs) +
                            " µs, uid " + std::to_string(as.uid) + "): " + problems + "\n";
            }
        } catch (const std::exception& error) {
            text += std::string("the rounds stopped: ") + error.what() + "\n";
        }
        signalService(::getpid(), SIGKILL);
        while (::waitpid(-1, nullptr, 0) > 0) {
        }
        (void)!::write(report[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(report[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (status != 0)
        text += "the rounds' process: " + describe(status);
    return text;
}

TEST(VolumeStop, AStopAskedForEndsWellWhateverMomentItComesAt) {
    TOLVANE_REQUIRE_FUSE();
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    EXPECT_EQ(runRounds(50, seed), "");
}

TEST(VolumeStop, AVolumeThatCannotServeExitsNonZero) {
    TOLVANE_REQUIRE_FUSE();
    MountedVolume serving;
    const fs::path scratch = serving.backing().parent_path();
    const fs::path otherMountPoint = scratch / "other-mount";
    const fs::path freshBacking = scratch / "fresh-backing";
    fs::create_directory(otherMountPoint);
    fs::create_directory(freshBacking);
    const struct Case {
        const char* what;
        fs::path backing;
        fs::path mountPoint;
    } cases[] = {
        {"a backing folder that is missing", scratch / "missing", otherMountPoint},
        {"a backing folder another volume serves", serving.backing(), otherMountPoint},
        {"a mount point that is missing", freshBacking, scratch / "missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string problems;
        const fs::path log = scratch / "log";
        const pid_t pid = spawn(User{}, {MountedVolume::program(), c.backing, c.mountPoint}, log);
        const int status = waitFor(pid, problems, "the volume");
        EXPECT_EQ(problems, "");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << describe(status);
        EXPECT_FALSE(mounted(otherMountPoint));
    }
}

}  // namespace
