/*
 * Turns the inspection of one file into a status entry, so that a failure becomes a result instead
 * of an exception for the caller. A successful result is first checked against a set of paths
 * recorded as incompressible, which can change an uncompressed status.
 */
#include "scanning/InspectionOutcome.h"

#include "compression/FileCompressionInspectionError.h"
#include "support/Utf8Text.h"

#include <exception>
#include <utility>

namespace tolvane::scanning {

using compression::FileCompressionInfo;
using compression::FileCompressionInspectionError;
using compression::FileCompressionStatus;

// A null or empty set gives an empty function, which callers must test before calling. Otherwise
// the rule shares ownership of the set and keeps it alive.
IncompressibleRule incompressibleRule(SharedIncompressiblePaths paths) {
    if (!paths || paths->empty()) {
        return {};
    }
    return [paths = std::move(paths)](std::string_view pathText) {
        return paths->find(std::string(pathText)) != paths->end();
    };
}

FileStatusEntry inspectedEntry(const FileCompressionInfo& info, bool recordedIncompressible) {
    // The record overrides only an uncompressed status; any other status found by the inspection
    // stands.
    if (recordedIncompressible && info.status.kind == FileCompressionStatus::Kind::uncompressed) {
        FileCompressionInfo changed = info;
        changed.status = FileCompressionStatus::incompressible();
        return FileStatusEntry::loaded(changed);
    }
    return FileStatusEntry::loaded(info);
}

InspectionOutcome inspectFile(const std::filesystem::path& url, const FileInspection& inspect,
                              const IncompressibleRule& isRecordedIncompressible) {
    try {
        // Exceptions from the rule below are caught by the same handlers as those from inspect.
        const FileCompressionInfo info = inspect(url);
        // Only an uncompressed file can change, so only then is the rule asked.
        const bool recorded = info.status.kind == FileCompressionStatus::Kind::uncompressed &&
                              isRecordedIncompressible && isRecordedIncompressible(support::pathText(url));
        return {inspectedEntry(info, recorded), false};
    } catch (const FileCompressionInspectionError& error) {
        if (error.kind() == FileCompressionInspectionError::Kind::fileNotFound) {
            return {FileStatusEntry::notFound(), true};
        }
        return {FileStatusEntry::error(error.localizedDescription()), true};
    } catch (const std::exception& error) {
        return {FileStatusEntry::error(std::string(unexpectedInspectionFailurePrefix) + error.what()), true};
    } catch (...) {
        return {FileStatusEntry::error(std::string(unexpectedInspectionFailurePrefix) + "unknown"), true};
    }
}

}  // namespace tolvane::scanning
