// A stand-in for a brisma-volume of an older build, for the tests of what a
// run does when it meets one: it mounts as the real volume does (subtype
// "brisma") and shows its backing folder read-only, answering the channel as
// the builds before the protocol question did: the status of a file in its
// 56-byte form, the lookup status, and nothing else (no protocol version,
// ENODATA; no ioctl of this build, ENOTTY). Started as the real program is:
//
//   older-volume [-f] BACKING MOUNTPOINT
//
// In the background it returns once mounted; SIGTERM or an unmount ends it.

#define FUSE_USE_VERSION 35
#include "platform/VolumeProtocol.h"

#include <fuse_lowlevel.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace protocol = tolvane::platform::protocol;

namespace {

// Set once in main from realpath, before the session loop starts, and only read after that, so the
// handlers use it without a lock.
std::string g_backing;
// Guards g_paths. Both helpers below take it for the map access alone and hold it across no system
// call.
std::mutex g_mutex;
// Filled by lookup through inoOf. Two hard links share one inode and so one entry: the path looked
// up last replaces the earlier one.
std::unordered_map<fuse_ino_t, std::string> g_paths;  // by the backing inode; never forgotten

// Gives back a copy, so the caller can use the path after the lock is gone. An inode that no
// lookup has recorded yields an empty string, on which lstat and open fail with ENOENT; the
// handlers pass that errno on.
std::string pathOf(fuse_ino_t ino) {
    if (ino == FUSE_ROOT_ID)
        return g_backing;
    const std::lock_guard lock(g_mutex);
    const auto found = g_paths.find(ino);
    return found != g_paths.end() ? found->second : std::string();
}

// The node id handed to the kernel is the backing file's own inode number, and recording the path
// here is what lets later requests, which carry only that number, find the file again.
fuse_ino_t inoOf(const struct stat& st, const std::string& path) {
    if (path == g_backing)
        return FUSE_ROOT_ID;
    const std::lock_guard lock(g_mutex);
    g_paths[st.st_ino] = path;
    return st.st_ino;
}

// Uses lstat, so a symbolic link is reported as a link and not as its target. The entry starts
// zeroed, which leaves both cache timeouts at 0: the kernel asks again instead of keeping names or
// attributes.
void lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
    const std::string path = pathOf(parent) + "/" + name;
    fuse_entry_param entry{};
    if (::lstat(path.c_str(), &entry.attr) != 0) {
        fuse_reply_err(req, errno);
        return;
    }
    entry.ino = inoOf(entry.attr, path);
    entry.attr.st_ino = entry.ino;
    fuse_reply_entry(req, &entry);
}

// The inode is overwritten with the one asked for, because the root is known to the kernel as
// FUSE_ROOT_ID and not by its backing inode. The timeout of 0 keeps changes in the backing folder
// visible at once.
void getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
    struct stat st {};
    if (::lstat(pathOf(ino).c_str(), &st) != 0) {
        fuse_reply_err(req, errno);
        return;
    }
    st.st_ino = ino;
    fuse_reply_attr(req, &st, 0);
}

// readlink does not terminate its result, so one byte of the buffer is held back for the zero: at
// most 4095 bytes of target are returned.
void readlink(fuse_req_t req, fuse_ino_t ino) {
    char target[4096];
    const ssize_t n = ::readlink(pathOf(ino).c_str(), target, sizeof target - 1);
    if (n < 0) {
        fuse_reply_err(req, errno);
        return;
    }
    target[n] = '\0';
    fuse_reply_readlink(req, target);
}

// Any access mode other than plain reading is answered EROFS before the backing file is touched.
// The descriptor travels in fi->fh, where read uses it and release closes it.
void open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    if ((fi->flags & O_ACCMODE) != O_RDONLY) {
        fuse_reply_err(req, EROFS);
        return;
    }
    const int fd = ::open(pathOf(ino).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fuse_reply_err(req, errno);
        return;
    }
    fi->fh = static_cast<std::uint64_t>(fd);
    fuse_reply_open(req, fi);
}

// pread takes the offset from the request, so reads on one handle do not depend on each other's
// position. At the end of the file n is 0, and the empty reply tells the reader so.
void read(fuse_req_t req, fuse_ino_t, std::size_t size, off_t offset, fuse_file_info* fi) {
    std::vector<char> buffer(size);
    const ssize_t n = ::pread(static_cast<int>(fi->fh), buffer.data(), size, offset);
    if (n < 0) {
        fuse_reply_err(req, errno);
        return;
    }
    fuse_reply_buf(req, buffer.data(), static_cast<std::size_t>(n));
}

void release(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
    ::close(static_cast<int>(fi->fh));
    // An error code of 0 is how libfuse reports success for a request that returns no data.
    fuse_reply_err(req, 0);
}

// The DIR pointer is kept in fi->fh for readdir and is freed by releasedir.
void opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    DIR* dir = ::opendir(pathOf(ino).c_str());
    if (dir == nullptr) {
        fuse_reply_err(req, errno);
        return;
    }
    fi->fh = reinterpret_cast<std::uint64_t>(dir);
    fuse_reply_open(req, fi);
}

// Offsets are telldir positions. Each entry carries the position after itself, so the next request
// resumes there through seekdir. An empty reply marks the end of the folder.
void readdir(fuse_req_t req, fuse_ino_t, std::size_t size, off_t offset, fuse_file_info* fi) {
    DIR* dir = reinterpret_cast<DIR*>(fi->fh);
    ::seekdir(dir, offset);
    std::vector<char> buffer(size);
    std::size_t used = 0;
    while (dirent* entry = ::readdir(dir)) {
        struct stat st {};
        st.st_ino = entry->d_ino;
        // fuse_add_direntry takes only the inode and the file type bits from this struct, so no
        // lstat per entry is needed.
        st.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
        // The call returns the space the entry needs even when it does not fit, and then writes
        // nothing. Such an entry is left out of used, and the kernel fetches it with its next
        // request.
        const std::size_t need =
            fuse_add_direntry(req, buffer.data() + used, size - used, entry->d_name, &st, ::telldir(dir));
        if (need > size - used)
            break;
        used += need;
    }
    fuse_reply_buf(req, buffer.data(), used);
}

void releasedir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
    ::closedir(reinterpret_cast<DIR*>(fi->fh));
    fuse_reply_err(req, 0);
}

// The usual two-step exchange for attributes: for a 56-byte value, a size of 0 is answered with
// the length 56, a size of 40 with ERANGE, and 56 or more with the bytes themselves.
void replyValue(fuse_req_t req, const void* value, std::size_t length, std::size_t size) {
    if (size == 0)
        fuse_reply_xattr(req, length);
    else if (size < length)
        fuse_reply_err(req, ERANGE);
    else
        fuse_reply_buf(req, static_cast<const char*>(value), length);
}

// The file is checked first, so a vanished one gives its own errno whatever name was asked for.
void getxattr(fuse_req_t req, fuse_ino_t ino, const char* name, std::size_t size) {
    struct stat st {};
    if (::lstat(pathOf(ino).c_str(), &st) != 0) {
        fuse_reply_err(req, errno);
        return;
    }
    if (std::strcmp(name, protocol::kStatusName) == 0) {
        protocol::StatusReply reply;
        std::memcpy(reply.magic, protocol::kStatusMagic, sizeof reply.magic);
        // The change time in nanoseconds plus one: 2 s and 5 ns give 2,000,000,006, and a change
        // time of zero still gives 1. The cast comes before the product, so it is computed in 64
        // bits.
        reply.change = static_cast<std::uint64_t>(st.st_ctim.tv_sec) * 1'000'000'000u +
                       static_cast<std::uint64_t>(st.st_ctim.tv_nsec) + 1;
        replyValue(req, &reply, sizeof reply, size);
        return;
    }
    if (std::strcmp(name, protocol::kLookupStatusName) == 0) {
        protocol::LookupStatusReply reply;
        std::memcpy(reply.magic, protocol::kStatusMagic, sizeof reply.magic);
        replyValue(req, &reply, sizeof reply, size);
        return;
    }
    fuse_reply_err(req, ENODATA);
}

// The list is empty in both steps, so the names getxattr answers are found only by asking for
// them.
void listxattr(fuse_req_t req, fuse_ino_t, std::size_t size) {
    if (size == 0)
        fuse_reply_xattr(req, 0);
    else
        fuse_reply_buf(req, nullptr, 0);
}

void ioctl(fuse_req_t req, fuse_ino_t, unsigned int, void*, fuse_file_info*, unsigned, const void*, std::size_t,
           std::size_t) {
    fuse_reply_err(req, ENOTTY);
}

// The figures are those of the file system that holds the backing folder, whichever inode was
// asked about.
void statfs(fuse_req_t req, fuse_ino_t) {
    struct statvfs st {};
    if (::statvfs(g_backing.c_str(), &st) != 0) {
        fuse_reply_err(req, errno);
        return;
    }
    fuse_reply_statfs(req, &st);
}

}  // namespace

int main(int argc, char** argv) {
    bool foreground = false;
    std::vector<std::string> rest;
    std::vector<std::string> extra;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-f") {
            foreground = true;
        } else if (arg == "-o" && i + 1 < argc) {
            // The pair is joined into one argument, so "-o" "ro" becomes "-oro" and is added after
            // the program's own options.
            extra.push_back("-o" + std::string(argv[++i]));
        } else {
            rest.push_back(arg);
        }
    }
    if (rest.size() != 2) {
        std::fprintf(stderr, "usage: %s [-f] BACKING MOUNTPOINT\n", argv[0]);
        return 1;
    }
    // Resolved before the process goes into the background: fuse_daemonize changes the working
    // directory to the root, after which a relative path would no longer lead to the folder.
    char resolved[PATH_MAX];
    if (::realpath(rest[0].c_str(), resolved) == nullptr) {
        std::perror("realpath");
        return 1;
    }
    g_backing = resolved;

    // Operations not assigned below stay null, and libfuse answers those requests itself.
    fuse_lowlevel_ops ops{};
    ops.lookup = lookup;
    ops.getattr = getattr;
    ops.readlink = readlink;
    ops.open = open;
    ops.read = read;
    ops.release = release;
    ops.opendir = opendir;
    ops.readdir = readdir;
    ops.releasedir = releasedir;
    ops.getxattr = getxattr;
    ops.listxattr = listxattr;
    ops.ioctl = ioctl;
    ops.statfs = statfs;

    const std::string subtype = "-osubtype=" + std::string(protocol::kSubtype);
    const std::string fsname = "-ofsname=" + g_backing;
    // The program name must come first, as libfuse skips it. With default_permissions the kernel
    // checks the file modes, so the handlers need not.
    std::vector<std::string> options{argv[0], "-odefault_permissions", subtype, fsname};
    options.insert(options.end(), extra.begin(), extra.end());
    // These pointers lead into the strings of options, so that vector must not change or go away
    // while fargs is in use.
    std::vector<char*> args;
    for (std::string& option : options)
        args.push_back(option.data());
    fuse_args fargs = FUSE_ARGS_INIT(static_cast<int>(args.size()), args.data());
    fuse_session* session = fuse_session_new(&fargs, &ops, sizeof ops, nullptr);
    if (session == nullptr)
        return 1;
    // Stays 1 unless the loop runs, so a failed handler setup, mount or daemonize ends in exit
    // code 1. Each step that succeeded is undone in reverse order.
    int status = 1;
    if (fuse_set_signal_handlers(session) == 0) {
        if (fuse_session_mount(session, rest[1].c_str()) == 0) {
            // Comes after the mount, so when the starting process returns from a background start,
            // the mount point is already in place.
            if (fuse_daemonize(foreground ? 1 : 0) == 0)
                status = fuse_session_loop(session);
            fuse_session_unmount(session);
        }
        fuse_remove_signal_handlers(session);
    }
    fuse_session_destroy(session);
    return status == 0 ? 0 : 1;
}
