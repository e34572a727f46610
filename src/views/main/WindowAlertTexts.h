#pragma once
// The texts of the main window's own alerts and the rule by which a new
// error joins the one already on screen.

#include "gate/CompressionGate.h"
#include "operations/ActiveOperation.h"

#include <QString>

#include <cstddef>
#include <cstdint>

namespace tolvane::views {

inline constexpr const char* largeOperationTitle = "大きいファイルの処理";
inline constexpr const char* compressionBlockedTitle = "いまは新しい圧縮ができません";
inline constexpr const char* errorAlertTitle = "エラー";

// "<count> 件、合計 <bytes>" followed by the closing text of the kind.
[[nodiscard]] QString largeOperationText(operations::ActiveOperation::Kind kind, std::size_t count,
                                         std::uint64_t totalBytes);

// Why compression is blocked, by the gate's decision; empty when allowed.
[[nodiscard]] QString compressionBlockedMessage(const gate::CompressionGateDecision& decision);

// The error text after `incoming` arrived while `current` is shown or
// waiting: `incoming` alone when nothing is shown, `current` unchanged when
// it already holds that text as one of its paragraphs, else both separated
// by a blank line. Nothing is lost when failures arrive in quick succession.
[[nodiscard]] QString appendedErrorMessage(const QString& current, const QString& incoming);

}  // namespace tolvane::views
