#pragma once
// Which way a window run goes: compress or decompress.

#include "compression/batch/BatchTypes.h"

#include <QString>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::operations {

struct ActiveOperation {
    enum class Kind { compress, decompress };

    std::string id;
    Kind kind = Kind::compress;
    std::string displayName;
    std::filesystem::path url;

    bool operator==(const ActiveOperation&) const = default;
};

// "compress" or "decompress": the history's operation column.
[[nodiscard]] std::string_view rawValue(ActiveOperation::Kind kind);
[[nodiscard]] std::optional<ActiveOperation::Kind> kindFromRawValue(std::string_view raw);
// "圧縮" or "解除".
[[nodiscard]] QString label(ActiveOperation::Kind kind);
[[nodiscard]] compression::BatchOperationKind batchOperation(ActiveOperation::Kind kind);

}  // namespace tolvane::operations
