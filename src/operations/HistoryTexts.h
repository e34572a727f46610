#pragma once
// The texts a window run writes into its history and failure list.

#include "compression/FileCompressing.h"

#include <optional>
#include <string>

namespace tolvane::operations {

// Why a file was left unchanged, in the user's words; for ioError the
// engine's detail text itself.
[[nodiscard]] std::string batchFailureReasonText(const compression::FileCompressionError& error);

// The history's algorithm column: "LZFSE", "ZLIB", ..., "-" without a type.
[[nodiscard]] std::string algorithmName(const std::optional<codec::CompressionType>& type);

// The error of a history row of a file skipped because another process had it open.
inline constexpr const char* inUseHistoryText =
    "ほかのアプリが使用中のため、変更せずにスキップしました。閉じてから、もう一度実行してください";

}  // namespace tolvane::operations
