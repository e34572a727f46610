#pragma once
// The remembered totals of one registered folder, shown while the folder
// is being scanned again.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tolvane::registration {

struct FolderSummary {
    std::int64_t fileCount = 0;
    std::int64_t compressedCount = 0;
    std::int64_t compressableCount = 0;
    std::optional<std::uint64_t> compressableBytes;
    std::uint64_t totalLogical = 0;
    std::uint64_t totalPhysical = 0;
    std::chrono::system_clock::time_point checkedAt;

    // "前回確認時点（yyyy/MM/dd HH:mm）の値です。いま最新の状態を確認しています。"
    [[nodiscard]] std::string staleCaption() const;
    // The same figures once the scan again has failed:
    // "前回確認時点（yyyy/MM/dd HH:mm）の値です。最新の状態は確認できませんでした。"
    [[nodiscard]] std::string uncheckedCaption() const;

    friend bool operator==(const FolderSummary&, const FolderSummary&) = default;
};

}  // namespace tolvane::registration
