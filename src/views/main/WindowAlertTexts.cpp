/*
 * Builds the message bodies for the main window's alerts purely from the arguments passed in; the
 * caller shows the result, and nothing is stored here between calls.
 */
#include "views/main/WindowAlertTexts.h"

#include "support/Format.h"

#include <algorithm>
#include <limits>

namespace tolvane::views {

QString largeOperationText(operations::ActiveOperation::Kind kind, std::size_t count, std::uint64_t totalBytes) {
    // The formatter is given a signed number, so a total above the largest int64 is capped at that
    // value; a plain cast would turn it negative.
    const auto bytes = static_cast<std::int64_t>(
        std::min<std::uint64_t>(totalBytes, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
    const QString end =
        kind == operations::ActiveOperation::Kind::compress
            ? QStringLiteral(
                  " を圧縮します。\n\n合計サイズが 1 GB を超える大規模な操作のため、念のため確認しています。完了まで数分〜十数分かかる場合があります。途中でキャンセルしても、ここまでに圧縮したファイルはそのまま残ります。")
            : QStringLiteral(
                  " の圧縮を解除します。\n\n合計サイズが 1 GB を超える大規模な操作のため、念のため確認しています。完了まで数分〜十数分かかる場合があります。途中でキャンセルしても、ここまでに解除したファイルはそのまま残ります。");
    return QString::number(static_cast<qulonglong>(count)) + QStringLiteral(" 件、合計 ") +
           QString::fromStdString(support::formatBytes(bytes)) + end;
}

QString compressionBlockedMessage(const gate::CompressionGateDecision& decision) {
    using Decision = gate::CompressionGateDecision;
    if (std::holds_alternative<Decision::Stopped>(decision.value)) {
        return QStringLiteral(
            "この版とお使いの macOS の組み合わせで問題が見つかったため、新しい圧縮を止めています。画面上部の案内から最新版を確認してください。圧縮済みファイルの解除と閲覧はそのまま使えます。");
    }
    if (std::holds_alternative<Decision::SelfCheckFailed>(decision.value)) {
        return QStringLiteral(
            "この Mac で圧縮の動作確認に失敗したため、安全のため新しい圧縮を止めています。画面上部の案内から、もう一度確認できます。解除と閲覧はそのまま使えます。");
    }
    if (std::holds_alternative<Decision::SelfCheckRequired>(decision.value)) {
        return QStringLiteral(
            "圧縮が正しく動くかの確認が終わるまで、新しい圧縮はできません。確認は数秒で終わります。解除と閲覧はそのまま使えます。");
    }
    // A decision that matches none of the three cases gives no text, so a new blocking alternative
    // would show an alert without an explanation until it has a branch here.
    return {};
}

QString appendedErrorMessage(const QString& current, const QString& incoming) {
    if (current.isEmpty()) {
        return incoming;
    }
    if (incoming.isEmpty()) {
        return current;
    }
    const QString separator = QStringLiteral("\n\n");
    // Only whole paragraphs count as already shown. With "AB", a blank line and "C" on screen, an
    // incoming "C" is found at the end and dropped, while "A" passes none of the four tests and is
    // appended.
    const bool shown = current == incoming || current.startsWith(incoming + separator) ||
                       current.endsWith(separator + incoming) || current.contains(separator + incoming + separator);
    return shown ? current : current + separator + incoming;
}

}  // namespace tolvane::views
