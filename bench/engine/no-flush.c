// Preloaded by compare-builds.sh: every flush to the disk returns at once, so
// the runs it compares show the processor's work instead of the disk's.
// Nothing else changes.

#define _GNU_SOURCE
#include <fcntl.h>
#include <unistd.h>

int fsync(int fd) {
    (void)fd;
    return 0;
}

int fdatasync(int fd) {
    (void)fd;
    return 0;
}

int syncfs(int fd) {
    (void)fd;
    return 0;
}

void sync(void) {}

int sync_file_range(int fd, off_t offset, off_t count, unsigned int flags) {
    (void)fd;
    (void)offset;
    (void)count;
    (void)flags;
    return 0;
}
