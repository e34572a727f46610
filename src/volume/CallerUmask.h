#pragma once

#include "volume/SysError.h"

#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>

#include <sched.h>
#include <sys/stat.h>

namespace tolvane::volume {

// Creations take the caller's umask. Each of the volume's threads has its own
// umask (CLONE_FS unshared once per thread), so that the backing file system
// applies a directory's default ACL, or else the umask, as for a local caller.
class CallerUmask {
public:
    explicit CallerUmask(fuse_req_t req) {
        thread_local const bool isPrivate = ::unshare(CLONE_FS) == 0;
        if (!isPrivate)
            throwErrno(ENOSYS);
        m_old = ::umask(fuse_req_ctx(req)->umask);
    }
    ~CallerUmask() { ::umask(m_old); }
    CallerUmask(const CallerUmask&) = delete;
    CallerUmask& operator=(const CallerUmask&) = delete;

private:
    mode_t m_old = 0;
};

}  // namespace tolvane::volume
