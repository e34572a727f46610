/*
 * Tries the given compressor on sample files in a work directory and reports the first thing that
 * goes wrong. A run takes a lock beside that directory, clears what an earlier run left, checks
 * the free space, then writes, compresses, checks and decompresses one sample after another. Each
 * sample is compared with the state recorded in Prepared before the compressor touched it.
 * Failures travel up as SelfCheckFailure values that runBody and runSamples wrap into an outcome.
 * The work directory is shared by all runs on the same path, so it may be touched only while the
 * lock is held.
 */
#include "gate/SelfCheck.h"

#include "gate/ElapsedTime.h"
#include "platform/StatusScope.h"
#include "support/ContinuousClock.h"
#include "support/Log.h"
#include "support/UniqueFd.h"
#include "support/WriteAll.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tolvane::gate {

using compression::FileCompressionError;
using support::ContinuousClock;
using support::selfCheckLog;

namespace {

using Digest = std::array<unsigned char, 32>;

// Pause between two tries for the lock, and so roughly how long a stop request or a passed
// deadline can go unnoticed while waiting.
constexpr auto lockRetryInterval = std::chrono::milliseconds(50);

// Call it directly after the failed call: it reads errno, which another call in between could
// change.
[[noreturn]] void throwErrno(const char* call) {
    throw std::system_error(errno, std::generic_category(), call);
}

class Sha256 {
public:
    Sha256() : m_context(EVP_MD_CTX_new()) {
        if (m_context == nullptr || EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr) != 1) {
            // A constructor that throws gets no destructor call, so the context is freed by hand
            // here; freeing null does nothing.
            EVP_MD_CTX_free(m_context);
            throw std::runtime_error("SHA-256 unavailable");
        }
    }
    ~Sha256() { EVP_MD_CTX_free(m_context); }
    // A copy would hold the same context pointer and free it a second time.
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t size) { EVP_DigestUpdate(m_context, data, size); }
    // Ends the hash: the context takes no more data afterwards, so call it once per object.
    Digest finish() {
        Digest digest{};
        EVP_DigestFinal_ex(m_context, digest.data(), nullptr);
        return digest;
    }

private:
    EVP_MD_CTX* m_context;
};

Digest digestOf(const Bytes& data) {
    Sha256 hash;
    hash.update(data.data(), data.size());
    return hash.finish();
}

// Reads the whole file through the file system (which decompresses it).
Digest digestOfFile(const std::filesystem::path& file) {
    // With O_NOFOLLOW a symbolic link at the path makes open fail instead of hashing some other
    // file.
    const support::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) {
        throwErrno("open");
    }
    Sha256 hash;
    // A buffer of 1048576 bytes, so a large sample is hashed piece by piece and never held in
    // memory whole.
    std::vector<std::byte> buffer(1 << 20);
    while (true) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0) {
            // A signal that interrupts read is no failure; nothing was read, so the same read is
            // tried again.
            if (errno == EINTR) {
                continue;
            }
            throwErrno("read");
        }
        if (n == 0) {
            return hash.finish();
        }
        hash.update(buffer.data(), static_cast<std::size_t>(n));
    }
}

void writeSample(const std::filesystem::path& file, const Bytes& data) {
    support::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd) {
        throwErrno("open");
    }
    // writeAll returns the error number, so the exception is built from that value and not from
    // errno.
    if (const int error = support::writeAll(fd.get(), data); error != 0) {
        throw std::system_error(error, std::generic_category(), "write");
    }
    // Closed by hand because a file system may report a failed write only at close, which a
    // destructor could not pass on. release() gives up ownership first, so the descriptor is not
    // closed twice.
    if (::close(fd.release()) != 0) {
        throwErrno("close");
    }
}

bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Puts ", " before every name but the first: "inode" and "mtime" give "inode, mtime".
std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += text.empty() ? name : ", " + name;
    }
    return text;
}

SelfCheckOutcome failedWith(std::optional<SelfCheckSample> sample, SelfCheckStep step, std::string detail) {
    return {SelfCheckOutcome::Failed{SelfCheckFailure{sample, step, std::move(detail)}}};
}

// The mount point is given twice, inside the detail text and as a field of its own, so that a
// caller need not cut it out of the text.
SelfCheckFailure anotherBuildFailure(std::optional<SelfCheckSample> sample, SelfCheckStep step,
                                     const std::string& mountPoint) {
    return {sample, step, "volumeOfAnotherBuild: " + mountPoint, mountPoint};
}

// The mount point of the Brisma volume of another build that holds `url` (or
// its nearest existing folder above), or nothing: asked before the run
// writes anything there.
std::optional<std::string> volumeOfAnotherBuild(const std::filesystem::path& url) {
    std::filesystem::path folder = url;
    const platform::StatusScope scope;
    platform::FileStatus status{};
    // The work directory may not exist yet, so the search climbs until lstat succeeds. It gives up
    // at the root, which is its own parent, or when a relative path has run out of parts.
    while (platform::lstat(folder.c_str(), &status) != 0) {
        const std::filesystem::path parent = folder.parent_path();
        if (parent == folder || parent.empty()) {
            return std::nullopt;
        }
        folder = parent;
    }
    const support::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_CLOEXEC));
    std::string mountPoint;
    // Only EPROTO counts as a volume of another build. Any other failure, including a folder that
    // cannot be opened, gives nothing, and the run goes on to meet the real error itself.
    if (fd && platform::checkVolumeProtocol(fd.get(), status.dev, &mountPoint) != 0 && errno == EPROTO) {
        return mountPoint;
    }
    return std::nullopt;
}

}  // namespace

// What a sample was before compression: the byte count and digest of the data as generated, and
// the file status after the test metadata was set. Filled by prepare, then only read.
struct SelfCheck::Prepared {
    std::int64_t size = 0;
    Digest digest{};
    platform::FileStatus before{};
};

SelfCheck::SelfCheck(std::filesystem::path workDirectory, std::shared_ptr<compression::FileCompressing> compressor,
                     CapacityProbe availableCapacity)
    : m_workDirectory(std::move(workDirectory)),
      m_compressor(std::move(compressor)),
      m_availableCapacity(std::move(availableCapacity)) {
    // A path such as "/data/SelfCheck/" has an empty file name. Left so, lockPath would give
    // "/data/SelfCheck/.lock", inside the directory that each run deletes; dropping the slash
    // gives "/data/SelfCheck.lock".
    if (!m_workDirectory.has_filename()) {
        m_workDirectory = m_workDirectory.parent_path();
    }
}

// Measures the nearest existing folder, since the work directory itself has just been removed when
// runBody asks. Nothing means unknown, and runBody then goes on without the space check.
std::optional<std::int64_t> SelfCheck::volumeAvailableCapacity(const std::filesystem::path& url) {
    std::filesystem::path candidate = url;
    while (true) {
        std::error_code error;
        if (std::filesystem::exists(candidate, error)) {
            const std::filesystem::space_info space = std::filesystem::space(candidate, error);
            // The standard library marks a value it could not find out with -1 in the unsigned
            // type.
            if (error || space.available == static_cast<std::uintmax_t>(-1)) {
                return std::nullopt;
            }
            return static_cast<std::int64_t>(space.available);
        }
        const std::filesystem::path parent = candidate.parent_path();
        if (parent == candidate || parent.empty()) {
            return std::nullopt;
        }
        candidate = parent;
    }
}

SelfCheckOutcome SelfCheck::run(std::chrono::nanoseconds timeLimit, std::stop_token stop) const {
    const auto start = ContinuousClock::now();
    // Clamped so that an "unlimited" limit cannot overflow the clock.
    const Deadline deadline = start + std::min<std::chrono::nanoseconds>(timeLimit, std::chrono::hours(24 * 365 * 100));
    const SelfCheckOutcome outcome = runBody(stop, deadline);
    selfCheckLog.notice("self-check finished: %{public}s in %{public}s", textForm(outcome),
                        formatElapsed(ContinuousClock::now() - start));
    return outcome;
}

// The order matters: the volume is checked before anything is created, the lock is taken before
// the work directory is touched, and old files are removed before free space is measured, so that
// their bytes count as free.
SelfCheckOutcome SelfCheck::runBody(const std::stop_token& stop, Deadline deadline) const {
    if (stop.stop_requested()) {
        return {SelfCheckOutcome::Cancelled{}};
    }
    if (const std::optional<std::string> mountPoint = volumeOfAnotherBuild(m_workDirectory)) {
        return {SelfCheckOutcome::Failed{anotherBuildFailure(std::nullopt, SelfCheckStep::prepare, *mountPoint)}};
    }
    support::UniqueFd lock;
    // A value here means the lock was not obtained. Returning before removeLockFile exists keeps
    // this run from deleting a lock file that another run holds.
    if (std::optional<SelfCheckOutcome> outcome = acquireLock(lock, stop, deadline)) {
        return *outcome;
    }
    // The lock file goes with the run, whatever its outcome: a run leaves
    // nothing behind. Removed while still held; a run waiting on the old
    // file notices and takes a new one (see acquireLock).
    struct RemoveLockFile {
        std::filesystem::path path;
        ~RemoveLockFile() { ::unlink(path.c_str()); }
    } const removeLockFile{lockPath()};
    if (std::optional<SelfCheckFailure> failure = removeWorkDirectory()) {
        return {SelfCheckOutcome::Failed{std::move(*failure)}};
    }
    if (const std::optional<std::int64_t> available = m_availableCapacity(m_workDirectory);
        available && *available < requiredFreeBytes) {
        selfCheckLog.notice("self-check skipped: insufficient space (%{public}lld bytes)", *available);
        return {SelfCheckOutcome::InsufficientSpace{requiredFreeBytes, *available}};
    }
    std::error_code error;
    std::filesystem::create_directories(m_workDirectory, error);
    if (error) {
        return failedWith(std::nullopt, SelfCheckStep::prepare, "create work directory: " + error.message());
    }
    const SelfCheckOutcome outcome = runSamples(stop, deadline);
    // A failed cleanup is only logged and leaves the result of the samples as it is. The next run
    // tries the removal again and fails in its prepare step if that does not work.
    if (std::optional<SelfCheckFailure> failure = removeWorkDirectory()) {
        selfCheckLog.error("self-check cleanup failed: %{public}s", failure->detail);
    }
    return outcome;
}

// Returns nothing once the lock is held, else the outcome that ends the run. The descriptor is
// handed back through lock, and the caller has to keep it open for the whole run.
std::optional<SelfCheckOutcome> SelfCheck::acquireLock(support::UniqueFd& lock, const std::stop_token& stop,
                                                       Deadline deadline) const {
    // The lock lives beside the work directory, which each run deletes.
    std::error_code error;
    std::filesystem::create_directories(m_workDirectory.parent_path(), error);
    if (error) {
        return failedWith(std::nullopt, SelfCheckStep::prepare, "create work directory: " + error.message());
    }
    // The lock counts only when the file locked is still the one at the
    // path: the holder removes it at its end, and a file removed while we
    // waited on it guards nothing.
    const auto lockedFileIsCurrent = [&] {
        struct stat held {};
        struct stat current {};
        // Inode numbers are unique only within one file system, so the device is compared as well.
        return ::fstat(lock.get(), &held) == 0 && ::lstat(lockPath().c_str(), &current) == 0 &&
               held.st_dev == current.st_dev && held.st_ino == current.st_ino;
    };
    while (true) {
        // Opened anew on each round. Say run A holds inode 10 and B waits on it; A unlinks the
        // file and ends, and C creates inode 11 at the path. B then gets the lock on inode 10,
        // sees the mismatch and comes back here to wait for inode 11.
        lock.reset(::open(lockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!lock) {
            return failedWith(std::nullopt, SelfCheckStep::prepare,
                              "lock work directory: " + std::generic_category().message(errno));
        }
        if (std::optional<SelfCheckOutcome> outcome = waitForLock(lock, stop, deadline)) {
            return outcome;
        }
        if (lockedFileIsCurrent()) {
            return std::nullopt;
        }
    }
}

std::optional<SelfCheckOutcome> SelfCheck::waitForLock(const support::UniqueFd& lock, const std::stop_token& stop,
                                                       Deadline deadline) const {
    // A blocking flock could not notice the stop token or the deadline, so the lock is polled. The
    // first try comes before both checks: a free lock is taken even when the deadline has passed,
    // and runSamples then reports the timeout.
    while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        if (errno != EWOULDBLOCK) {
            return failedWith(std::nullopt, SelfCheckStep::prepare,
                              "lock work directory: " + std::generic_category().message(errno));
        }
        if (stop.stop_requested()) {
            return SelfCheckOutcome{SelfCheckOutcome::Cancelled{}};
        }
        if (ContinuousClock::now() >= deadline) {
            return SelfCheckOutcome{SelfCheckOutcome::TimedOut{}};
        }
        std::this_thread::sleep_for(lockRetryInterval);
    }
    return std::nullopt;
}

// Stop and deadline are looked at between samples only, so a sample under way runs to its end and
// a run can last longer than its limit. When both apply, Cancelled wins, since stop is asked
// first; a failed sample is reported as Failed even after the deadline.
SelfCheckOutcome SelfCheck::runSamples(const std::stop_token& stop, Deadline deadline) const {
    const auto interrupted = [&]() -> std::optional<SelfCheckOutcome> {
        if (stop.stop_requested()) {
            return SelfCheckOutcome{SelfCheckOutcome::Cancelled{}};
        }
        if (ContinuousClock::now() >= deadline) {
            return SelfCheckOutcome{SelfCheckOutcome::TimedOut{}};
        }
        return std::nullopt;
    };
    for (const SelfCheckSample sample : allSelfCheckSamples) {
        if (std::optional<SelfCheckOutcome> outcome = interrupted()) {
            return *outcome;
        }
        if (std::optional<SelfCheckFailure> failure = runSample(sample)) {
            return {SelfCheckOutcome::Failed{std::move(*failure)}};
        }
    }
    // A run that ends after its deadline has not completed in time.
    return interrupted().value_or(SelfCheckOutcome{SelfCheckOutcome::Passed{}});
}

std::optional<SelfCheckFailure> SelfCheck::removeWorkDirectory() const {
    std::error_code error;
    // The status of the path itself, not of a link's target: a dangling link counts as present,
    // and remove_all then deletes the link and leaves its target alone.
    const std::filesystem::file_status status = std::filesystem::symlink_status(m_workDirectory, error);
    if (!std::filesystem::exists(status)) {
        return std::nullopt;
    }
    std::filesystem::remove_all(m_workDirectory, error);
    if (error) {
        return SelfCheckFailure{std::nullopt, SelfCheckStep::prepare, "remove work directory: " + error.message()};
    }
    return std::nullopt;
}

// Metadata is set after the data, because writing would move the modification time, and the status
// is read last so that it includes both. The digest comes from the data in memory, so a sample
// stored wrongly shows up as a mismatch later.
std::optional<SelfCheckFailure> SelfCheck::prepare(SelfCheckSample sample, Prepared& prepared) const {
    const std::filesystem::path file = samplePath(sample);
    const Bytes data = makeData(sample);
    try {
        writeSample(file, data);
        applyTestMetadata(file);
        if (platform::lstat(file.c_str(), &prepared.before) != 0) {
            throwErrno("lstat");
        }
    } catch (const std::system_error& error) {
        return SelfCheckFailure{sample, SelfCheckStep::prepare, std::string("write sample: ") + error.what()};
    }
    prepared.size = static_cast<std::int64_t>(data.size());
    prepared.digest = digestOf(data);
    return std::nullopt;
}

// Returns the first failed step, or nothing when all pass. The order is compress, flag, content,
// size, metadata, then decompress, flag and content again; the later checks mean little once an
// earlier one has failed. The sample file is left in place for runBody to remove.
std::optional<SelfCheckFailure> SelfCheck::runSample(SelfCheckSample sample) const {
    Prepared prepared;
    if (std::optional<SelfCheckFailure> failure = prepare(sample, prepared)) {
        return failure;
    }
    if (sample == SelfCheckSample::incompressible256KiB) {
        return runIncompressible(sample, prepared);
    }
    const std::filesystem::path file = samplePath(sample);
    const auto failed = [&](SelfCheckStep step, std::string detail) {
        return SelfCheckFailure{sample, step, std::move(detail)};
    };
    // Used after compressing and again after decompressing. A file that cannot be read becomes a
    // failure text like a mismatch, so the caller can name the step in both cases.
    const auto contentFailure = [&]() -> std::optional<std::string> {
        try {
            if (digestOfFile(file) != prepared.digest) {
                return "SHA-256 mismatch";
            }
        } catch (const std::system_error& error) {
            return std::string("read failed: ") + error.what();
        }
        return std::nullopt;
    };

    try {
        static_cast<void>(m_compressor->compress(file));
    } catch (const FileCompressionError& error) {
        // Kept apart from other errors so that the failure carries the mount point, which this
        // kind of error has in its detail.
        if (error.kind() == FileCompressionError::Kind::volumeOfAnotherBuild) {
            return anotherBuildFailure(sample, SelfCheckStep::compress, error.detail());
        }
        return failed(SelfCheckStep::compress, error.what());
    } catch (const std::exception& error) {
        return failed(SelfCheckStep::compress, error.what());
    }
    platform::FileStatus after{};
    if (platform::lstat(file.c_str(), &after) != 0) {
        return failed(SelfCheckStep::compress, fmt::format("lstat after compress failed: errno={}", errno));
    }
    if ((after.flags & platform::UF_COMPRESSED) == 0) {
        return failed(SelfCheckStep::compressedFlag, fmt::format("UF_COMPRESSED not set: flags={:x}", after.flags));
    }
    if (std::optional<std::string> detail = contentFailure()) {
        return failed(SelfCheckStep::contentAfterCompress, std::move(*detail));
    }
    // Blocks are counted in units of 512 bytes. For a sample of 1048576 bytes, 2048 blocks are
    // 1048576 bytes and fail, while 2047 blocks are 1048064 bytes and pass: equal size is not a
    // reduction.
    if (const std::int64_t allocated = static_cast<std::int64_t>(after.blocks) * 512; allocated >= prepared.size) {
        return failed(SelfCheckStep::sizeReduced,
                      fmt::format("allocated {} bytes >= original {} bytes", allocated, prepared.size));
    }
    if (std::optional<std::string> detail = checkMetadataPreserved(file, prepared.before, after)) {
        return failed(SelfCheckStep::metadataPreserved, std::move(*detail));
    }
    try {
        static_cast<void>(m_compressor->decompress(file));
    } catch (const std::exception& error) {
        return failed(SelfCheckStep::decompress, error.what());
    }
    // Overwrites the status from after compression, so the checks that need that one have to stand
    // above.
    if (platform::lstat(file.c_str(), &after) != 0) {
        return failed(SelfCheckStep::decompress, fmt::format("lstat after decompress failed: errno={}", errno));
    }
    if ((after.flags & platform::UF_COMPRESSED) != 0) {
        return failed(SelfCheckStep::flagClearedAfterDecompress, "UF_COMPRESSED still set");
    }
    if (std::optional<std::string> detail = contentFailure()) {
        return failed(SelfCheckStep::contentAfterDecompress, std::move(*detail));
    }
    return std::nullopt;
}

// Here the exception is the good case: the compressor must refuse with
// compressionDidNotReduceSize, and a normal return or any other error is a failure. The file must
// then be just as prepare left it.
std::optional<SelfCheckFailure> SelfCheck::runIncompressible(SelfCheckSample sample, const Prepared& prepared) const {
    const std::filesystem::path file = samplePath(sample);
    try {
        static_cast<void>(m_compressor->compress(file));
        return SelfCheckFailure{sample, SelfCheckStep::incompressibleRejected, "incompressible data was compressed"};
    } catch (const FileCompressionError& error) {
        if (error.kind() != FileCompressionError::Kind::compressionDidNotReduceSize) {
            return SelfCheckFailure{sample, SelfCheckStep::incompressibleRejected,
                                    std::string("unexpected error: ") + error.what()};
        }
    } catch (const std::exception& error) {
        return SelfCheckFailure{sample, SelfCheckStep::incompressibleRejected,
                                std::string("unexpected error: ") + error.what()};
    }

    platform::FileStatus after{};
    if (platform::lstat(file.c_str(), &after) != 0) {
        return SelfCheckFailure{sample, SelfCheckStep::incompressibleUntouched,
                                fmt::format("lstat failed: errno={}", errno)};
    }
    const platform::FileStatus& before = prepared.before;
    // All differences are gathered before returning, so one failure names everything that changed.
    std::vector<std::string> changes;
    // Another inode means the file was replaced by a new one, even if its content is the same.
    if (after.ino != before.ino) {
        changes.emplace_back("inode");
    }
    if (after.flags != before.flags) {
        changes.emplace_back("flags");
    }
    if (after.blocks != before.blocks) {
        changes.emplace_back("allocation");
    }
    if (!sameTime(after.mtime, before.mtime)) {
        changes.emplace_back("mtime");
    }
    try {
        if (digestOfFile(file) != prepared.digest) {
            changes.emplace_back("SHA-256 mismatch");
        }
    } catch (const std::system_error& error) {
        changes.push_back(std::string("read failed: ") + error.what());
    }
    if (!changes.empty()) {
        return SelfCheckFailure{sample, SelfCheckStep::incompressibleUntouched, "changed: " + joined(changes)};
    }
    return std::nullopt;
}

// Gives the sample an attribute, a fixed time and the hidden flag, so that a loss of any of them
// can be seen. Failures are thrown and turned into a prepare failure by the caller.
void SelfCheck::applyTestMetadata(const std::filesystem::path& file) {
    const std::string marker(markerAttribute);
    if (platform::setxattr(file.c_str(), marker.c_str(), markerValue.data(), markerValue.size(), 0,
                           platform::XATTR_NOFOLLOW) != 0) {
        throwErrno("setxattr");
    }
    // The part below a second is there so that a time cut to whole seconds is noticed as well.
    const timespec stamp{1500000000, 123000000};
    const std::array<timespec, 2> times{stamp, stamp};
    if (::utimensat(AT_FDCWD, file.c_str(), times.data(), 0) != 0) {
        throwErrno("utimensat");
    }
    if (platform::lchflags(file.c_str(), platform::UF_HIDDEN) != 0) {
        throwErrno("chflags");
    }
}

std::optional<std::string> SelfCheck::checkMetadataPreserved(const std::filesystem::path& file,
                                                             const platform::FileStatus& before,
                                                             const platform::FileStatus& after) {
    std::vector<std::string> lost;
    if (!sameTime(before.mtime, after.mtime)) {
        lost.emplace_back("mtime");
    }
    if (!sameTime(before.birthtime, after.birthtime)) {
        lost.emplace_back("birthtime");
    }
    // An exact comparison: before already has the hidden flag, and compressing may add
    // UF_COMPRESSED and nothing else. A lost flag and an extra one both count.
    if (after.flags != (before.flags | platform::UF_COMPRESSED)) {
        lost.push_back(fmt::format("flags {:x} -> {:x}", before.flags, after.flags));
    }
    std::array<char, 64> value{};
    const std::string marker(markerAttribute);
    const ssize_t length =
        platform::getxattr(file.c_str(), marker.c_str(), value.data(), value.size(), 0, platform::XATTR_NOFOLLOW);
    // The length is tested first, so a negative result is never cast to a huge size. markerValue
    // has to fit into the 64 bytes of the buffer to be matched.
    if (length < 0 || std::string_view(value.data(), static_cast<std::size_t>(length)) != markerValue) {
        lost.emplace_back("xattr");
    }
    if (lost.empty()) {
        return std::nullopt;
    }
    return "not preserved: " + joined(lost);
}

std::filesystem::path SelfCheck::samplePath(SelfCheckSample sample) const {
    return m_workDirectory / (std::string(rawValue(sample)) + ".bin");
}

// Built from the parent, so that deleting the work directory does not take the lock with it.
std::filesystem::path SelfCheck::lockPath() const {
    return m_workDirectory.parent_path() / (m_workDirectory.filename().string() + ".lock");
}

}  // namespace tolvane::gate
