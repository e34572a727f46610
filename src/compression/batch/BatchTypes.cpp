/*
 * Sorts engine errors into skips and real failures, words them as text, and filters a run's items.
 * The decision in skipKind() rests on both the error's kind and the operation, so one error can be
 * a skip when compressing and a failure when decompressing. Of the two texts, textualForm()
 * includes the file's path, while failureReason() leaves url() out and adds the failed step.
 */
#include "compression/batch/BatchTypes.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace tolvane::compression {

std::string_view operationName(BatchOperationKind operation) {
    switch (operation) {
    case BatchOperationKind::compress: return "compress";
    case BatchOperationKind::decompress: return "decompress";
    }
    // Reached only with a value outside the enumeration.
    return "compress";
}

std::optional<SkipKind> skipKind(BatchOperationKind operation, const FileCompressionError& error) {
    using K = FileCompressionError::Kind;
    const bool compressing = operation == BatchOperationKind::compress;
    switch (error.kind()) {
    // The file is gone or was never a candidate: nothing is left to do.
    case K::fileNotFound:
    case K::notARegularFile:
    case K::symbolicLink:
    case K::hardLinked:
    case K::fileChangedDuringOperation: return SkipKind::alreadyDone;
    case K::fileInUse: return SkipKind::inUse;
    // Compression's reasons to leave a file as it is.
    case K::alreadyCompressed:
    case K::fileTooLargeForFormat:
    // When decompressing, the empty result makes the error a failure. The explicit std::optional
    // is needed because SkipKind and std::nullopt have no common type for the conditional
    // operator.
    case K::sharesContentWithClone: return compressing ? std::optional(SkipKind::alreadyDone) : std::nullopt;
    case K::compressionDidNotReduceSize:
    case K::hasResourceFork: return compressing ? std::optional(SkipKind::incompressible) : std::nullopt;
    // The mirror case: a file with nothing to decompress is done, but the same error while
    // compressing is a failure.
    case K::notCompressed: return compressing ? std::nullopt : std::optional(SkipKind::alreadyDone);
    // With no default label, a compiler's switch warning can point out a kind that is added later
    // and not sorted here.
    case K::roundtripVerificationFailed:
    case K::temporaryFileConflict:
    case K::noSpace:
    case K::permissionDenied:
    case K::readOnlyVolume:
    case K::unsupportedVolume:
    case K::volumeOfAnotherBuild:
    case K::ioError: return std::nullopt;
    }
    return std::nullopt;
}

std::string textualForm(const FileCompressionError& error) {
    using K = FileCompressionError::Kind;
    std::string text(caseName(error.kind()));
    text += '(';
    text += error.url().native();
    switch (error.kind()) {
    case K::hardLinked:
    case K::fileTooLargeForFormat:
    case K::sharesContentWithClone: text += ", " + std::to_string(error.count()); break;
    case K::ioError: text += ", " + error.detail(); break;
    default: break;
    }
    text += ')';
    return text;
}

std::string failureReason(const FileCompressionError& error) {
    using K = FileCompressionError::Kind;
    std::string text(caseName(error.kind()));
    switch (error.kind()) {
    case K::hardLinked:
    case K::fileTooLargeForFormat:
    case K::sharesContentWithClone: text += "(" + std::to_string(error.count()) + ")"; break;
    default: break;
    }
    // A step takes precedence and the detail is then left out: step "chflags" with error 1 appends
    // ": chflags: ", the system's text and " (errno 1)". With neither, the text ends after the
    // case and its count, as in "hardLinked(2)".
    if (!error.step().empty()) {
        text += ": " + error.step() + ": " + std::strerror(error.systemError()) + " (errno " +
                std::to_string(error.systemError()) + ")";
    } else if (!error.detail().empty()) {
        text += ": " + error.detail();
    }
    return text;
}

std::vector<BatchItem> batchItems(const std::vector<BatchItem>& items,
                                  const std::unordered_set<std::string>& excludedPaths) {
    if (excludedPaths.empty()) {
        return items;
    }
    std::vector<BatchItem> kept;
    // Room for the case where nothing is dropped, so appending never reallocates.
    kept.reserve(items.size());
    std::copy_if(items.begin(), items.end(), std::back_inserter(kept),
                 [&](const BatchItem& item) { return !excludedPaths.contains(item.url.native()); });
    return kept;
}

}  // namespace tolvane::compression
