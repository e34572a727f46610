/*
 * Maps an operation kind to its stored text, its on-screen label and the batch engine's own enum,
 * and maps stored text back to a kind.
 */
#include "operations/ActiveOperation.h"

namespace tolvane::operations {

std::string_view rawValue(ActiveOperation::Kind kind) {
    return kind == ActiveOperation::Kind::compress ? "compress" : "decompress";
}

// Must accept exactly what rawValue writes. The match is case-sensitive, and other text, the empty
// string included, gives nothing instead of a default kind.
std::optional<ActiveOperation::Kind> kindFromRawValue(std::string_view raw) {
    if (raw == "compress") {
        return ActiveOperation::Kind::compress;
    }
    if (raw == "decompress") {
        return ActiveOperation::Kind::decompress;
    }
    return std::nullopt;
}

QString label(ActiveOperation::Kind kind) {
    return kind == ActiveOperation::Kind::compress ? QStringLiteral("圧縮") : QStringLiteral("解除");
}

compression::BatchOperationKind batchOperation(ActiveOperation::Kind kind) {
    return kind == ActiveOperation::Kind::compress ? compression::BatchOperationKind::compress
                                                   : compression::BatchOperationKind::decompress;
}

}  // namespace tolvane::operations
