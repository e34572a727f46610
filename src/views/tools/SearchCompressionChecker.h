#pragma once
// Whether a found file is compressed already: the checker the condition
// search and the wizard's scan hand to FileSystemSearcher.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <unordered_map>

namespace tolvane::views {

// True exactly when the inspector reports the file as compressed (any
// algorithm, any size); a clone, an uncompressed, incompressible or dataless
// file and a failed inspection (a missing path included) give false.
// Stateless; any thread.
[[nodiscard]] bool isAlreadyCompressed(const std::filesystem::path& url);

// isAlreadyCompressed() with the same answers, cheaper for a walk: only a
// Brisma volume holds compressed files, so a file on any other device is
// answered false after one lstat, and each device is asked about once.
// Holds the per-device answers: give a fresh one to each search, and use it
// on one thread at a time (the searching thread).
class SearchCompressionChecker {
public:
    using Answer = std::function<bool(const std::filesystem::path&)>;

    // `inspect` answers for files on a compression volume; `isCompressionVolume`
    // says whether a path lies on one (tests replace both).
    explicit SearchCompressionChecker(Answer inspect = isAlreadyCompressed, Answer isCompressionVolume = {});

    [[nodiscard]] bool operator()(const std::filesystem::path& url);

private:
    Answer m_inspect;
    Answer m_isCompressionVolume;
    std::unordered_map<dev_t, bool> m_volumeByDevice;
};

}  // namespace tolvane::views
