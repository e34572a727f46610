// brisma-volume BACKING MOUNTPOINT [-f] [-d] [-o option,...]
// Serves BACKING at MOUNTPOINT as a Brisma decmpfs volume; fusermount3 -u
// MOUNTPOINT unmounts it.
// brisma-volume --check BACKING
// Reads everything BACKING stores, while no volume serves it, and reports
// what would not read as it was stored (VolumeCheck.h).

#include "platform/VolumeProtocol.h"
#include "volume/StopSignals.h"
#include "volume/VolumeCheck.h"
#include "volume/VolumeLog.h"
#include "volume/Volume.h"

#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

void printUsage(const char* program) {
    std::printf("usage: %s [options] BACKING MOUNTPOINT\n       %s --check BACKING\n\n", program, program);
    std::printf(
        "Serves the directory BACKING at MOUNTPOINT as a Brisma decmpfs volume.\n"
        "Unmount with: fusermount3 -u MOUNTPOINT\n\n"
        "--check reads every record and fork BACKING keeps, while no volume serves it,\n"
        "and lists what would not read as it was stored (exit status 1 if anything).\n\n");
}

// fuse_opt splits option values at commas; a backslash escapes one.
std::string escapeOptionValue(const std::string& value) {
    std::string out;
    for (const char c : value) {
        if (c == ',' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// Goes into the background as fuse_daemonize does: the starting process
// exits once the daemon has left its session and standard streams. What it
// adds: a stop the starting process was asked for until then is passed on
// to the daemon, since the service manager signals the processes it finds,
// and the daemon may not have existed yet when it looked. False, in the one
// process left, when no daemon could be made.
bool daemonize(tolvane::volume::StopSignals& stops) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return false;
    const pid_t daemon = ::fork();
    if (daemon < 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return false;
    }
    if (daemon > 0) {
        ::close(ready[1]);
        char started = 0;
        const bool confirmed = ::read(ready[0], &started, 1) == 1;
        if (stops.takePending())
            ::kill(daemon, SIGTERM);
        ::_exit(confirmed ? 0 : 1);
    }
    ::close(ready[0]);
    (void)::setsid();
    (void)::chdir("/");
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
            ::dup2(null, stream);
        if (null > STDERR_FILENO)
            ::close(null);
    }
    const char started = 1;
    (void)!::write(ready[1], &started, 1);
    ::close(ready[1]);
    return true;
}

// Runs the session's loop until the volume is unmounted or asked to stop
// (0), or until it can no longer serve (non-zero).
int serve(fuse_session* session, bool singleThread) {
    if (singleThread)
        return fuse_session_loop(session);
    fuse_loop_config* config = fuse_loop_cfg_create();
    // A descriptor per thread: each reads its requests and writes its
    // replies through its own device queue instead of all threads contending
    // for one lock in the kernel.
    fuse_loop_cfg_set_clone_fd(config, 1);
    fuse_loop_cfg_set_idle_threads(config, 16);
    fuse_loop_cfg_set_max_threads(config, 64);
    const int status = fuse_session_loop_mt(session, config);
    fuse_loop_cfg_destroy(config);
    return status;
}

}  // namespace

int main(int argc, char* argv[]) {
    using tolvane::volume::logError;
    if (argc > 1 && std::strcmp(argv[1], "--check") == 0) {
        if (argc != 3) {
            printUsage(argv[0]);
            return 1;
        }
        return tolvane::volume::runCheckCommand(argv[2]);
    }
    // The backing directory is the first argument that is neither an option
    // nor an option's value; libfuse's parser takes the rest.
    std::vector<char*> rest{argv[0]};
    const char* backing = nullptr;
    for (int i = 1; i < argc; ++i) {
        const bool takesValue = std::strcmp(argv[i], "-o") == 0;
        if (argv[i][0] != '-' && backing == nullptr) {
            backing = argv[i];
            continue;
        }
        rest.push_back(argv[i]);
        if (takesValue && i + 1 < argc)
            rest.push_back(argv[++i]);
    }
    fuse_args args = FUSE_ARGS_INIT(static_cast<int>(rest.size()), rest.data());
    fuse_cmdline_opts options{};
    if (fuse_parse_cmdline(&args, &options) != 0)
        return 1;
    if (options.show_help) {
        printUsage(argv[0]);
        fuse_cmdline_help();
        fuse_lowlevel_help();
        return 0;
    }
    if (options.show_version) {
        std::printf("brisma-volume using FUSE library %s\n", fuse_pkgversion());
        return 0;
    }
    if (backing == nullptr || options.mountpoint == nullptr) {
        printUsage(argv[0]);
        return 1;
    }
    char resolved[PATH_MAX];
    if (::realpath(backing, resolved) == nullptr) {
        logError("cannot use backing directory {}: {}", backing, std::strerror(errno));
        return 1;
    }
    // A mount point inside the backing directory would make the volume look
    // up its own files through itself.
    char mountResolved[PATH_MAX] = {};
    if (::realpath(options.mountpoint, mountResolved) != nullptr) {
        const std::string root = std::string(resolved) == "/" ? "/" : std::string(resolved) + "/";
        if (std::string(mountResolved).starts_with(root)) {
            logError("the mount point {} lies inside the backing directory {}", mountResolved, resolved);
            return 1;
        }
    }
    const std::string subtype = "-osubtype=" + std::string(tolvane::platform::protocol::kSubtype);
    const std::string fsname = "-ofsname=" + escapeOptionValue(resolved);
    if (fuse_opt_add_arg(&args, "-odefault_permissions") != 0 || fuse_opt_add_arg(&args, subtype.c_str()) != 0 ||
        fuse_opt_add_arg(&args, fsname.c_str()) != 0) {
        return 1;
    }

    // Folders, open files and open folders each hold a descriptor: take
    // every descriptor the hard limit allows (the volume keeps its folders'
    // descriptors within a quarter of it either way).
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        (void)::setrlimit(RLIMIT_NOFILE, &limit);
    }

    // Before the volume starts any thread, so that every one inherits the
    // block.
    tolvane::volume::StopSignals stops;
    int status = 1;
    try {
        tolvane::volume::Volume volume(resolved);
        const fuse_lowlevel_ops& ops = tolvane::volume::Volume::operations();
        fuse_session* session = fuse_session_new(&args, &ops, sizeof ops, &volume);
        if (session == nullptr)
            return 1;
        if (fuse_session_mount(session, options.mountpoint) == 0) {
            volume.setSession(session);
            if (stops.takePending()) {
                // Asked to stop while it started; asked here, before the
                // fork, since the daemon starts with no signal pending.
                status = 0;
            } else {
                // In the background standard error leads to /dev/null: the
                // volume's reports go to the journal from then on.
                if (options.foreground)
                    (void)::chdir("/");
                else if (daemonize(stops))
                    tolvane::volume::logToJournal();
                stops.watch(session);
                status = serve(session, options.singlethread != 0);
                stops.loopEnded();
            }
            fuse_session_unmount(session);
        }
        fuse_session_destroy(session);
    } catch (const tolvane::volume::PrivateFolderDamage& e) {
        logError("cannot serve {}: {}/{} {}", resolved, resolved, e.path, e.problem);
        status = 1;
    } catch (const tolvane::volume::SysError& e) {
        logError("cannot serve {}: {}", resolved,
                 e.err == EBUSY ? "another volume serves it, or a check reads it" : std::strerror(e.err));
        status = 1;
    }
    free(options.mountpoint);
    fuse_opt_free_args(&args);
    return status == 0 ? 0 : 1;
}
