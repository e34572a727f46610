#pragma once
// The values a batch run takes and reports: its items, the outcome of one
// file, and the events sent while files are processed.

#include "compression/FileCompressing.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

namespace tolvane::compression {

class PlaceRoot;

// One file of a batch.
struct BatchItem {
    std::string id;  // the caller's identifier (the window's row identifier)
    std::filesystem::path url;
    std::string displayName;
    std::optional<std::int64_t> logicalSize;  // when the caller knows it
    // The registered place the file belongs to, open: the engine reaches the
    // file from there without following a link. Null: the file is reached
    // by its path (the caller's own folders).
    std::shared_ptr<const PlaceRoot> place;

    bool operator==(const BatchItem&) const = default;
};

enum class BatchOperationKind { compress, decompress };

[[nodiscard]] std::string_view operationName(BatchOperationKind operation);  // "compress", "decompress"

// Why a file was left alone without that being a failure.
enum class SkipKind { alreadyDone, incompressible, inUse };

// The skip an engine error stands for under `operation`, or nothing when the
// error is a real failure of the file.
[[nodiscard]] std::optional<SkipKind> skipKind(BatchOperationKind operation, const FileCompressionError& error);

// A failure that did not come from the engine's own error type.
struct OtherFailure {
    std::string text;

    bool operator==(const OtherFailure&) const = default;
};

// compression(FileCompressionError) or other(text).
using BatchFailure = std::variant<FileCompressionError, OtherFailure>;

// succeeded(CompressionResult), skipped(SkipKind) or failed(BatchFailure).
using BatchFileOutcome = std::variant<CompressionResult, SkipKind, BatchFailure>;

struct BatchStarted {
    BatchItem item;

    bool operator==(const BatchStarted&) const = default;
};

struct BatchFinished {
    BatchItem item;
    BatchFileOutcome outcome;
    std::int64_t durationMs = 0;  // whole milliseconds on the continuous clock
    // For a skip that the engine reported as an error, that error: the
    // window tells a vanished or changed file apart from one already done.
    std::optional<FileCompressionError> skipError;

    bool operator==(const BatchFinished&) const = default;
};

// started(item) or finished(item, outcome, durationMs).
using BatchEvent = std::variant<BatchStarted, BatchFinished>;

// The engine error's textual form: its case name with its values in
// parentheses, e.g. "hardLinked(/a/b.txt, 2)".
[[nodiscard]] std::string textualForm(const FileCompressionError& error);

// Why a file failed, for the log: the case with its count, and the failed
// step with its error where the engine knows them (no path: the log masks
// the file's path on its own).
[[nodiscard]] std::string failureReason(const FileCompressionError& error);

// The items whose path is not in `excludedPaths`, in their order. Paths
// compare as bytes: a stored text path excludes only an item whose path has
// exactly those bytes. A path that is not UTF-8 is stored with U+FFFD in
// place of its stray bytes, so it matches no item: two different names
// that share one stored form must not exclude each other, and such a file
// is simply tried again. The headless run uses it to drop files recorded
// as incompressible.
[[nodiscard]] std::vector<BatchItem> batchItems(const std::vector<BatchItem>& items,
                                                const std::unordered_set<std::string>& excludedPaths);

}  // namespace tolvane::compression
