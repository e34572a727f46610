#pragma once
// One operation's view of the volume's answers about its files.
//
// On a Brisma volume the BSD flags, the creation time, the clone count and
// the resource fork of a file travel in one status reply, which the kernel
// does not cache: every lstat, every flag change and every attribute call
// that needs one asks the volume again. Inside a StatusScope the calls of
// this layer made on the same thread ask once per file and reuse the reply:
// a change made through this layer updates or drops it, and a file is told
// apart by device, inode and change time (so a file changed by anybody else
// in a way that reaches its change time is asked again).
//
// A scope covers one operation on a few files, on one thread; it must not
// span content written to a compressed file through ordinary calls (that
// decompresses it) while its status is held. Scopes nest; the outermost one
// ends the reuse.

#include <sys/types.h>

namespace tolvane::platform {

class StatusScope {
public:
    StatusScope();
    ~StatusScope();
    StatusScope(const StatusScope&) = delete;
    StatusScope& operator=(const StatusScope&) = delete;

    // Drops what the scopes of this thread keep of the file (device,
    // inode): the next question about it asks the volume, for a caller that
    // must know the file as it is now, not as it was.
    static void forget(dev_t dev, ino_t ino);
};

}  // namespace tolvane::platform
