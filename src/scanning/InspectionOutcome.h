#pragma once
// How the result of inspecting one file becomes its status-cache entry. The
// scan, the re-inspection after a run and the table's cells share it, so a
// file reads the same wherever it was inspected.

#include "compression/FileCompressionInfo.h"
#include "scanning/FileStatusEntry.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tolvane::scanning {

// Paths (stored text form, support::pathText) that earlier runs recorded as
// incompressible.
using IncompressiblePaths = std::unordered_set<std::string>;
using SharedIncompressiblePaths = std::shared_ptr<const IncompressiblePaths>;

// Tells whether a file path (stored text form) was recorded as
// incompressible.
using IncompressibleRule = std::function<bool(std::string_view pathText)>;

// The rule that looks `paths` up; an empty rule for null.
[[nodiscard]] IncompressibleRule incompressibleRule(SharedIncompressiblePaths paths);

// The inspection itself: FileCompressionInspector::inspect in the app, a
// fake in tests. Throws on failure.
using FileInspection = std::function<compression::FileCompressionInfo(const std::filesystem::path&)>;

// The user's text of a failure that is not an inspection error; the
// failure's own description follows it.
inline constexpr std::string_view unexpectedInspectionFailurePrefix = "検査に失敗しました。再試行できます。\n詳細: ";

// An inspected file's entry: an uncompressed file recorded as incompressible
// reads `incompressible` with the same sizes; everything else unchanged.
[[nodiscard]] FileStatusEntry inspectedEntry(const compression::FileCompressionInfo& info, bool recordedIncompressible);

struct InspectionOutcome {
    FileStatusEntry entry;
    // The inspection failed (a missing file included).
    bool failed = false;
};

// Inspects `url` with `inspect` and turns the outcome into an entry: a
// missing file is `notFound`, another inspection error its description, any
// other failure the fixed text above with the failure's description.
// `isRecordedIncompressible` may be empty (nothing recorded). Never throws.
[[nodiscard]] InspectionOutcome inspectFile(const std::filesystem::path& url, const FileInspection& inspect,
                                            const IncompressibleRule& isRecordedIncompressible);

}  // namespace tolvane::scanning
