/*
 * Finds files by handing walkTree a visitor that filters, counts and collects. The root is checked
 * before the walk, so that a bad root gives a typed error. For each entry the visitor first
 * applies the rules that leave out whole folders, then counts it, and only for a regular file
 * builds a candidate, asks the compression checker and tests the criteria. Cancellation leaves the
 * visitor as an exception, which discards the matches found so far.
 */
#include "registration/FileSystemSearcher.h"

#include "platform/Platform.h"
#include "registration/Errors.h"
#include "registration/ExcludedFolder.h"
#include "registration/PackageTraversalPolicy.h"
#include "registration/TreeWalker.h"

#include <sys/stat.h>

#include <cerrno>

namespace tolvane::registration {

namespace {

void checkCancellation(const std::stop_token& stop) {
    if (stop.stop_requested()) {
        throw OperationCancelled();
    }
}

// A file's time as a time point. Times a time point cannot hold (before
// 1678 or after 2262; a file may carry any time) become its earliest or
// latest one, so they still compare as earlier or later than any real date.
Date dateFromTimespec(const timespec& time) {
    // One second is held back to leave room for the nanoseconds added below, which can come close
    // to a full second.
    constexpr auto limit = std::chrono::duration_cast<std::chrono::seconds>(Date::duration::max()).count() - 1;
    if (time.tv_sec > limit) {
        return Date::max();
    }
    if (time.tv_sec < -limit) {
        return Date::min();
    }
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::seconds(time.tv_sec) +
                                                           std::chrono::nanoseconds(time.tv_nsec)));
}

}  // namespace

// The search recognises this function by its address, so passing it directly avoids the calls; the
// same answer wrapped in a lambda would be asked for each file.
bool alwaysNotCompressed(const std::filesystem::path&) {
    return false;
}

FileSystemSearcher::FileSystemSearcher(CompressionChecker compressionChecker)
    : m_compressionChecker(std::move(compressionChecker)) {}

FileSystemSearcher::FileSystemSearcher(DeviceCompressionChecker compressionChecker)
    : m_deviceCompressionChecker(std::move(compressionChecker)) {}

std::vector<FileCandidate> FileSystemSearcher::search(const SearchCriteria& criteria, std::stop_token stop,
                                                      const ProgressCallback& onProgress,
                                                      const MatchCallback& onMatch) const {
    checkCancellation(stop);
    struct stat rootStatus {};
    // stat follows links, so a root that is a link to a folder is accepted.
    if (::stat(criteria.rootURL.c_str(), &rootStatus) != 0) {
        throw FileSystemSearchError(FileSystemSearchError::Kind::rootNotFound, criteria.rootURL);
    }
    if (!S_ISDIR(rootStatus.st_mode)) {
        throw FileSystemSearchError(FileSystemSearchError::Kind::rootNotADirectory, criteria.rootURL);
    }

    // The data directory is never searched, nor anything inside it.
    const ExcludedFolder dataDirectory = ExcludedFolder::dataDirectory();
    if (dataDirectory.contains(criteria.rootURL)) {
        // The caller still gets its closing progress report, with nothing scanned.
        if (onProgress) {
            onProgress(SearchProgress{});
        }
        return {};
    }

    // The checker that always answers false need not be asked, which spares
    // building a path for every file.
    const auto* plainFunction = m_compressionChecker.target<bool (*)(const std::filesystem::path&)>();
    const bool askChecker = m_compressionChecker && !(plainFunction && *plainFunction == &alwaysNotCompressed);

    SearchProgress progress;
    std::vector<FileCandidate> matches;
    bool started = false;
    const std::function<detail::Descend(detail::WalkEntry&)> visit = [&](detail::WalkEntry& entry) {
        // Later entries are covered by the check that ended the previous visit; only the first
        // needs one of its own.
        if (!started) {
            started = true;
            checkCancellation(stop);
        }
        if (entry.isPackage() && PackageTraversalPolicy::shouldSkipDescendants(entry.path(), true)) {
            checkCancellation(stop);
            return detail::Descend::no;  // neither counted nor a candidate
        }
        // The name is compared before the status is asked for, so other directories cost no status
        // read here.
        if (entry.type() == detail::EntryType::directory && entry.name() == dataDirectory.name()) {
            const auto& status = entry.status();
            if (status && dataDirectory.isFolder(entry.name(), status->device, status->inode)) {
                checkCancellation(stop);
                return detail::Descend::no;  // neither counted nor walked
            }
        }
        ++progress.scanned;
        if (entry.type() == detail::EntryType::regular) {
            const auto& status = entry.status();
            // The status can be absent, or differ from the type in the listing; such an entry
            // stays counted but yields no candidate.
            if (status && S_ISREG(status->mode)) {
                FileCandidate candidate;
                candidate.location = entry.path();
                candidate.size = status->size;
                candidate.modificationDate = dateFromTimespec(status->mtime);
                candidate.isHidden = entry.name().front() == '.' || (status->flags & platform::UF_HIDDEN) != 0;
                // This must come before the criteria are tested, as they receive the candidate
                // with its compression answer filled in.
                if (m_deviceCompressionChecker) {
                    candidate.isAlreadyCompressed = m_deviceCompressionChecker(candidate.url(), status->device);
                } else {
                    candidate.isAlreadyCompressed = askChecker && m_compressionChecker(candidate.url());
                }
                if (criteria.matches(candidate)) {
                    matches.push_back(std::move(candidate));
                    ++progress.matched;
                    if (onMatch) {
                        // The reference points into the vector, which may move its elements when
                        // it grows, so a callback must copy what it wants to keep.
                        onMatch(matches.back());
                    }
                }
            }
        }
        // With 250 entries counted, reports come at 100 and 200, then the closing one at 250.
        if (onProgress && progress.scanned % 100 == 0) {
            onProgress(progress);
        }
        checkCancellation(stop);
        return detail::Descend::yes;
    };
    if (!detail::walkTree(criteria.rootURL, criteria.recursive, visit)) {
        // errno is saved at once, before another call can change it.
        const int error = errno;
        throw FileSystemSearchError(error == EACCES || error == EPERM
                                        ? FileSystemSearchError::Kind::rootPermissionDenied
                                        : FileSystemSearchError::Kind::rootNotADirectory,
                                    criteria.rootURL);
    }
    // An empty folder never reaches the visitor, so a stop requested meanwhile is noticed here.
    checkCancellation(stop);
    if (onProgress) {
        onProgress(progress);
    }
    return matches;
}

}  // namespace tolvane::registration
