/*
 * Builds the error that compression steps throw: a kind, a path, a count and a detail, joined into
 * one message when the object is made. It can be made from a kind directly or from an errno value,
 * which is first mapped to a kind; both ways run through the same constructor, which takes the
 * kind's name from caseName.
 */
#include "compression/FileCompressing.h"

#include <cerrno>

namespace tolvane::compression {

FileCompressionError::FileCompressionError(Kind kind, std::filesystem::path url, std::int64_t count, std::string detail)
    : m_kind(kind), m_url(std::move(url)), m_count(count), m_detail(std::move(detail)) {
    m_what = std::string(caseName(m_kind));
    // Tests the member, because the parameter detail was already moved from in the initialiser
    // list.
    if (!m_detail.empty()) {
        m_what += ": " + m_detail;
    }
}

// A mapped errno gives a message of the bare case name, so step and number are then found only in
// the fields set at the end. Other numbers go into the message too: 5 at step "lstat" reads
// "ioError: lstat: errno=5".
FileCompressionError FileCompressionError::fromErrno(int error, std::string_view step, std::filesystem::path url) {
    FileCompressionError made = [&]() -> FileCompressionError {
        switch (error) {
        case EPERM:
        case EACCES: return {Kind::permissionDenied, std::move(url)};
        case ENOSPC: return {Kind::noSpace, std::move(url)};
        case EROFS: return {Kind::readOnlyVolume, std::move(url)};
        case ENOTSUP:  // == EOPNOTSUPP on Linux
            return {Kind::unsupportedVolume, std::move(url)};
        default: return {Kind::ioError, std::move(url), 0, std::string(step) + ": errno=" + std::to_string(error)};
        }
    }();
    made.m_step = std::string(step);
    made.m_systemError = error;
    return made;
}

std::string volumeOfAnotherBuildText(const std::string& mountPoint) {
    // The unit's restart unmounts the volume, which waits for every program
    // that works in it: the window, whose store lies there, must close first.
    return (mountPoint.empty() ? std::string("Brisma") : mountPoint) +
           " のボリュームは別のビルドの brisma-volume が動かしているため、何も変更しませんでした。"
           "Brisma のウインドウを閉じてから、systemctl --user restart brisma-volume でボリュームを再起動してください。";
}

// The views point at string literals, so they never dangle. The inspector puts these names into
// its "resolve: " details, so a changed name changes that text as well.
std::string_view caseName(FileCompressionError::Kind kind) {
    using K = FileCompressionError::Kind;
    switch (kind) {
    case K::fileNotFound: return "fileNotFound";
    case K::notARegularFile: return "notARegularFile";
    case K::symbolicLink: return "symbolicLink";
    case K::hardLinked: return "hardLinked";
    case K::alreadyCompressed: return "alreadyCompressed";
    case K::notCompressed: return "notCompressed";
    case K::compressionDidNotReduceSize: return "compressionDidNotReduceSize";
    case K::fileInUse: return "fileInUse";
    case K::roundtripVerificationFailed: return "roundtripVerificationFailed";
    case K::fileTooLargeForFormat: return "fileTooLargeForFormat";
    case K::hasResourceFork: return "hasResourceFork";
    case K::fileChangedDuringOperation: return "fileChangedDuringOperation";
    case K::temporaryFileConflict: return "temporaryFileConflict";
    case K::sharesContentWithClone: return "sharesContentWithClone";
    case K::noSpace: return "noSpace";
    case K::permissionDenied: return "permissionDenied";
    case K::readOnlyVolume: return "readOnlyVolume";
    case K::unsupportedVolume: return "unsupportedVolume";
    case K::volumeOfAnotherBuild: return "volumeOfAnotherBuild";
    case K::ioError: return "ioError";
    }
    // A value not listed above reads as ioError.
    return "ioError";
}

}  // namespace tolvane::compression
