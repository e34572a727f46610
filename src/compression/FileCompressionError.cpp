#include "compression/FileCompressing.h"

#include <cerrno>

namespace tolvane::compression {

FileCompressionError::FileCompressionError(Kind kind, std::filesystem::path url, std::int64_t count, std::string detail)
    : m_kind(kind), m_url(std::move(url)), m_count(count), m_detail(std::move(detail)) {
    m_what = std::string(caseName(m_kind));
    if (!m_detail.empty()) {
        m_what += ": " + m_detail;
    }
}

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
    case K::ioError: return "ioError";
    }
    return "ioError";
}

}  // namespace tolvane::compression
