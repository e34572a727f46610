#pragma once
// Small owners and error helpers shared by the volume's classes.

#include <cerrno>
#include <string>
#include <unistd.h>
#include <utility>

namespace tolvane::volume {

// A failed system call inside the volume: carries the errno that the FUSE
// request is answered with. Thrown within the volume, caught at the callback
// edge (Volume.cpp), never beyond it.
struct SysError {
    int err;
};

[[noreturn]] inline void throwErrno(int err = errno) { throw SysError{err == 0 ? EIO : err}; }

// Owns one file descriptor (opened O_CLOEXEC by its creator); closes it once.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] bool isValid() const { return m_fd >= 0; }
    [[nodiscard]] int release() { return std::exchange(m_fd, -1); }
    void reset(int fd = -1) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

// Returns fd, or throws SysError when it is negative.
inline UniqueFd checkedFd(int fd) {
    if (fd < 0) throwErrno();
    return UniqueFd(fd);
}

// The /proc path of an open descriptor: reaches the same file for calls that
// refuse O_PATH descriptors (getxattr, open, chmod).
inline std::string procPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace tolvane::volume
