/*
 * Turns a file's compression error and a compression type into display text. Most error kinds have
 * a fixed sentence; sharesContentWithClone builds its own from the error's count, and two kinds
 * take their wording from the error's detail. Both functions return strings of their own and keep
 * no state.
 */
#include "operations/HistoryTexts.h"

namespace tolvane::operations {

using Kind = compression::FileCompressionError::Kind;

std::string batchFailureReasonText(const compression::FileCompressionError& error) {
    switch (error.kind()) {
    case Kind::fileNotFound: return "見つかりません";
    case Kind::notARegularFile: return "通常ファイルでない";
    case Kind::symbolicLink: return "シンボリックリンク（実体ではないため対象外）";
    case Kind::hardLinked: return "ハードリンク（他の場所と共有されているため対象外）";
    case Kind::alreadyCompressed: return "すでに圧縮済み";
    case Kind::notCompressed: return "圧縮されていません";
    case Kind::compressionDidNotReduceSize: return "縮みません";
    case Kind::fileInUse: return "他のアプリが使用中のため変更しませんでした。閉じてから再試行してください";
    case Kind::roundtripVerificationFailed:
        return "圧縮・解除後の検証で内容が一致しなかったため、安全のため元のまま残しました。再試行してください";
    case Kind::fileTooLargeForFormat: return "2 GB 超（macOS の透過圧縮はファイルあたり 2 GB まで）";
    case Kind::hasResourceFork:
        return "リソースフォーク（カスタムアイコン等の付加データ）があるため、壊さないよう圧縮しません";
    case Kind::fileChangedDuringOperation:
        return "処理中に他のアプリがこのファイルを変更したため中止しました。あとで再試行してください";
    case Kind::temporaryFileConflict:
        return "作業用ファイル（.slimtmp）が既に存在するため中止しました。心当たりがなければ削除して再試行してください";
    case Kind::sharesContentWithClone:
        // The count includes this file, so the text names count - 1 others: a count of 3 gives
        // "ほかの 2 個". Below 2 there is no other file to number, and the sentence goes without a
        // figure.
        if (error.count() < 2) {
            return "ほかのファイルと中身を共有しているため、圧縮しても空き容量が増えません";
        }
        return "ほかの " + std::to_string(error.count() - 1) +
               " 個のファイルと中身を共有しているため、圧縮しても空き容量が増えません";
    case Kind::noSpace:
        return "空き容量が足りないため、元のまま残しました。不要なファイルを削除して空きを作ってから、もう一度実行してください";
    case Kind::permissionDenied:
        return "このファイルを変更する権限がないため、元のまま残しました。所有者や権限を確認するか、システム設定でフルディスクアクセスを許可してください";
    case Kind::readOnlyVolume: return "読み取り専用のディスクにあるため、圧縮できません";
    case Kind::unsupportedVolume: return "このディスクは透過圧縮に対応していないため、圧縮できません";
    case Kind::volumeOfAnotherBuild: return compression::volumeOfAnotherBuildText(error.detail());
    case Kind::ioError: return error.detail();
    }
    // Reached only by a kind without a case above; the switch has no default.
    return error.what();
}

// The type is dereferenced only after the empty case has returned.
std::string algorithmName(const std::optional<codec::CompressionType>& type) {
    if (!type) {
        return "-";
    }
    return std::string(codec::displayName(*type));
}

}  // namespace tolvane::operations
