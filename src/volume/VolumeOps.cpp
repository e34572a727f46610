// The table of FUSE callbacks: the C edge of the volume. Every callback hands
// its request to the Volume and turns an exception into the error reply, so
// that each request is answered exactly once and no exception crosses into
// libfuse.

#include "volume/VolumeLog.h"
#include "volume/Volume.h"

#include <fcntl.h>

namespace tolvane::volume {
namespace {

// Builds the libfuse callback table whose entries find the Volume in the request's user data and
// forward their arguments to its method of the matching kind. Apart from init and the two forgets,
// each entry passes through one of two wrappers: guarded for requests that only read, changing for
// those that may alter names, contents or attributes. changing brackets guarded with the volume's
// change counting, which takeAhead consults before it hands out a listing prepared ahead. An entry
// put under the wrong wrapper would therefore either let a stale listing be served or throw away
// good ones.
Volume& volumeOf(fuse_req_t req) {
    return *static_cast<Volume*>(fuse_req_userdata(req));
}

// The exception edge: a handler that throws has not answered yet.
template <typename Fn>
void guarded(fuse_req_t req, Fn&& fn) noexcept {
    // The order of the catches matters: bad_alloc derives from std::exception, so placed after it,
    // a lack of memory would be answered as EIO.
    try {
        // A handler must not throw once it has answered, or a second reply would go to a request
        // libfuse has already freed. Volume::replaceFile keeps to this by leaving only a noexcept
        // step after its reply.
        fn();
    } catch (const SysError& e) {
        fuse_reply_err(req, e.err);
    } catch (const std::bad_alloc&) {
        fuse_reply_err(req, ENOMEM);
    } catch (const std::exception& e) {
        // Only this branch logs: a SysError carries an errno the caller receives, while here the
        // caller sees a bare EIO and the text would otherwise be lost.
        logError("request failed: {}", e.what());
        fuse_reply_err(req, EIO);
    } catch (...) {
        fuse_reply_err(req, EIO);
    }
}

// A request that may change what a listing shows is counted while it is
// handled and once answered (Volume::noteChange). The request is gone after
// its answer, so the volume is taken first.
template <typename Fn>
void changing(fuse_req_t req, Fn&& fn) noexcept {
    Volume& volume = volumeOf(req);
    // Begun before the handler runs, so that a listing opened while the change is half done is not
    // served from prepared entries.
    volume.beginChange();
    guarded(req, [&] { fn(volume); });
    // Reached after a failed request too, since guarded lets no exception out: beginChange is thus
    // always paired, and a handler that failed midway still counts as a change.
    volume.noteChange();
}

// The access mode is a two-bit field in which O_RDONLY is 0, so it is masked and compared, not
// tested as a flag. O_RDWR gives 2 and counts; O_RDONLY with O_TRUNC gives 0 but counts through
// the second test, since truncating alters the size.
bool opensForChange(const fuse_file_info* fi) {
    return (fi->flags & O_ACCMODE) != O_RDONLY || (fi->flags & O_TRUNC) != 0;
}

}  // namespace

const fuse_lowlevel_ops& Volume::operations() {
    // Built once, on the first call, and kept until the program ends, so the returned reference
    // stays valid. The lambdas capture nothing, which is what lets them convert to C function
    // pointers; callbacks not set here stay null.
    static const fuse_lowlevel_ops ops = [] {
        fuse_lowlevel_ops o{};
        // No request exists yet at this point, so the volume comes straight from the user data.
        o.init = [](void* userdata, fuse_conn_info* conn) { static_cast<Volume*>(userdata)->init(conn); };
        o.lookup = [](fuse_req_t req, fuse_ino_t parent, const char* name) {
            guarded(req, [&] { volumeOf(req).lookup(req, parent, name); });
        };
        // The kernel expects no answer to a forget, not even an error. fuse_reply_none only
        // releases the request, so it comes after volumeOf has used it.
        o.forget = [](fuse_req_t req, fuse_ino_t ino, std::uint64_t n) {
            volumeOf(req).forget(ino, n);
            fuse_reply_none(req);
        };
        // One request covers all the nodes, so it is released once, after the loop; releasing it
        // inside would leave the next volumeOf with a freed request.
        o.forget_multi = [](fuse_req_t req, std::size_t count, fuse_forget_data* forgets) {
            for (std::size_t i = 0; i < count; ++i)
                volumeOf(req).forget(forgets[i].ino, forgets[i].nlookup);
            fuse_reply_none(req);
        };
        o.getattr = [](fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
            guarded(req, [&] { volumeOf(req).getattr(req, ino, fi); });
        };
        // Adds or removes no name, but a listing with attributes shows sizes, modes and times, so
        // it counts as a change.
        o.setattr = [](fuse_req_t req, fuse_ino_t ino, struct stat* attr, int toSet, fuse_file_info* fi) {
            changing(req, [&](Volume& v) { v.setattr(req, ino, attr, toSet, fi); });
        };
        o.readlink = [](fuse_req_t req, fuse_ino_t ino) { guarded(req, [&] { volumeOf(req).readlink(req, ino); }); };
        o.mknod = [](fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, dev_t rdev) {
            changing(req, [&](Volume& v) { v.mknod(req, parent, name, mode, rdev); });
        };
        o.mkdir = [](fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode) {
            changing(req, [&](Volume& v) { v.mkdir(req, parent, name, mode); });
        };
        o.symlink = [](fuse_req_t req, const char* link, fuse_ino_t parent, const char* name) {
            changing(req, [&](Volume& v) { v.symlink(req, link, parent, name); });
        };
        o.link = [](fuse_req_t req, fuse_ino_t ino, fuse_ino_t parent, const char* name) {
            changing(req, [&](Volume& v) { v.link(req, ino, parent, name); });
        };
        o.unlink = [](fuse_req_t req, fuse_ino_t parent, const char* name) {
            changing(req, [&](Volume& v) { v.unlink(req, parent, name); });
        };
        o.rmdir = [](fuse_req_t req, fuse_ino_t parent, const char* name) {
            changing(req, [&](Volume& v) { v.rmdir(req, parent, name); });
        };
        o.rename = [](fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t newParent, const char* newName,
                      unsigned int flags) {
            changing(req, [&](Volume& v) { v.rename(req, parent, name, newParent, newName, flags); });
        };
        o.statfs = [](fuse_req_t req, fuse_ino_t ino) { guarded(req, [&] { volumeOf(req).statfs(req, ino); }); };
        o.opendir = [](fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
            guarded(req, [&] { volumeOf(req).opendir(req, ino, fi); });
        };
        o.readdir = [](fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t offset, fuse_file_info* fi) {
            guarded(req, [&] { volumeOf(req).readdir(req, ino, size, offset, fi, false); });
        };
        // Shares its handler with readdir; the last argument asks for each entry's attributes
        // along with its name.
        o.readdirplus = [](fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t offset, fuse_file_info* fi) {
            guarded(req, [&] { volumeOf(req).readdir(req, ino, size, offset, fi, true); });
        };
        o.releasedir = [](fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
            guarded(req, [&] { volumeOf(req).releasedir(req, ino, fi); });
        };
        o.fsyncdir = [](fuse_req_t req, fuse_ino_t ino, int datasync, fuse_file_info* fi) {
            guarded(req, [&] { volumeOf(req).fsyncdir(req, ino, datasync, fi); });
        };
        // Opening to read is not counted: a walk that reads files between folders would otherwise
        // spoil each listing prepared for it.
        o.open = [](fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
            if (opensForChange(fi)) {
                changing(req, [&](Volume& v) { v.open(req, ino, fi); });
            } else {
                guarded(req, [&] { volumeOf(req).open(req, ino, fi); });
            }
        };
        o.create = [](fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, fuse_file_info* fi) {
            changing(req, [&](Volume& v) { v.create(req, parent, name, mode, fi); });
        };
        o.read = [](fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t offset, fuse_file_info* fi) {
            guarded(req, [&] { volumeOf(req).read(req, ino, size, offset, fi); });
        };
        o.write_buf = [](fuse_req_t req, fuse_ino_t ino, fuse_bufvec* in, off_t offset, fuse_file_info* fi) {
            changing(req, [&](Volume& v) { v.writeBuf(req, ino, in, offset, fi); });
        };
        o.flush = [](fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
            guarded(req, [&] { volumeOf(req).flush(req, ino, fi); });
        };
        // libfuse passes the flags of the open again, so a file opened for writing counts at both
        // ends. One created read-only counts at its creation but not here.
        o.release = [](fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
            if (opensForChange(fi)) {
                changing(req, [&](Volume& v) { v.release(req, ino, fi); });
            } else {
                guarded(req, [&] { volumeOf(req).release(req, ino, fi); });
            }
        };
        o.fsync = [](fuse_req_t req, fuse_ino_t ino, int datasync, fuse_file_info* fi) {
            guarded(req, [&] { volumeOf(req).fsync(req, ino, datasync, fi); });
        };
        o.fallocate = [](fuse_req_t req, fuse_ino_t ino, int mode, off_t offset, off_t length, fuse_file_info* fi) {
            changing(req, [&](Volume& v) { v.fallocate(req, ino, mode, offset, length, fi); });
        };
        o.lseek = [](fuse_req_t req, fuse_ino_t ino, off_t offset, int whence, fuse_file_info* fi) {
            guarded(req, [&] { volumeOf(req).lseek(req, ino, offset, whence, fi); });
        };
        o.setxattr = [](fuse_req_t req, fuse_ino_t ino, const char* name, const char* value, std::size_t size,
                        int flags) {
            changing(req, [&](Volume& v) { v.setxattr(req, ino, name, value, size, flags); });
        };
        o.getxattr = [](fuse_req_t req, fuse_ino_t ino, const char* name, std::size_t size) {
            guarded(req, [&] { volumeOf(req).getxattr(req, ino, name, size); });
        };
        o.listxattr = [](fuse_req_t req, fuse_ino_t ino, std::size_t size) {
            guarded(req, [&] { volumeOf(req).listxattr(req, ino, size); });
        };
        o.removexattr = [](fuse_req_t req, fuse_ino_t ino, const char* name) {
            changing(req, [&](Volume& v) { v.removexattr(req, ino, name); });
        };
        // Commands other than the status query count as changes, even one the handler refuses: a
        // needless count costs a prepared listing, a missed one could show stale entries.
        o.ioctl = [](fuse_req_t req, fuse_ino_t ino, unsigned int cmd, void*, fuse_file_info* fi, unsigned flags,
                     const void* in, std::size_t inSize, std::size_t) {
            // Asking a file's status changes nothing.
            if (cmd == static_cast<unsigned int>(platform::protocol::kStatusIoctl)) {
                guarded(req, [&] { volumeOf(req).ioctl(req, ino, cmd, flags, in, inSize, fi); });
            } else {
                changing(req, [&](Volume& v) { v.ioctl(req, ino, cmd, flags, in, inSize, fi); });
            }
        };
        return o;
    }();
    return ops;
}

}  // namespace tolvane::volume
