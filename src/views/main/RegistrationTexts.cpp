/*
 * Builds the user-visible strings of registration from paths, errors, counts and a service,
 * without keeping any state. Full paths go through displayPath() and errors through
 * errorDescription(), so each kind of value reads alike across the messages. The two folder
 * functions cut a trailing slash first, and emphasisHtml() turns "**" marks into bold.
 */
#include "views/main/RegistrationTexts.h"

#include "support/Utf8Text.h"
#include "views/shared/ErrorDescription.h"

namespace tolvane::views {

QString displayPath(const std::filesystem::path& path) {
    return QString::fromStdString(support::pathText(path));
}

QString missingPathText(const std::filesystem::path& path) {
    return QStringLiteral("見つかりません: ") + displayPath(path);
}

QString fileRegistrationFailedText(std::exception_ptr error) {
    return QStringLiteral(
               "ファイルを登録できませんでした。\n対処: ファイルが移動 / 削除されていないか確認してください。\n詳細: ") +
           errorDescription(error);
}

QString countFailedText(std::exception_ptr error) {
    return QStringLiteral("件数取得に失敗: ") + errorDescription(error);
}

QString folderRegistrationFailedText(std::exception_ptr error) {
    return QStringLiteral("登録に失敗: ") + errorDescription(error);
}

QString folderSheetTitle(const std::filesystem::path& folder) {
    std::filesystem::path trimmed = folder;
    // A trailing slash leaves no file name. The root "/" has none either, but also no relative
    // part, so it is not cut and its title is empty.
    if (!trimmed.has_filename() && trimmed.has_relative_path()) {
        trimmed = trimmed.parent_path();  // "/a/b/" names "b"
    }
    return QString::fromStdString(support::pathText(trimmed.filename()));
}

QString folderSheetLocation(const std::filesystem::path& folder) {
    std::filesystem::path trimmed = folder;
    // Without the cut, "/a/b/" would give "/a/b" as the enclosing folder; with it the result is
    // "/a".
    if (!trimmed.has_filename() && trimmed.has_relative_path()) {
        trimmed = trimmed.parent_path();
    }
    return displayPath(trimmed.parent_path());
}

QString fileCountText(std::optional<std::int64_t> count) {
    return count ? QString::number(static_cast<qlonglong>(*count)) : QStringLiteral("—");
}

QString cloudWarningTitle(registration::CloudService service) {
    return QString::fromStdString(registration::displayName(service)) + QStringLiteral(" 配下を登録しようとしています");
}

QStringList cloudWarningPoints() {
    return {
        QStringLiteral(
            "クラウド側は **非圧縮** のままなのでクラウド容量は減りません。ローカルの SSD だけが節約されます。"),
        QStringLiteral("**他端末・Web で編集**された変更が同期で書き戻されると圧縮が剥がれます。"),
        QStringLiteral(
            "圧縮による xattr / フラグの変更を sync が「変更」と検知して **再アップロード** が走る可能性があります。"),
    };
}

QString emphasisHtml(const QString& text) {
    // Escape first, so nothing of the text itself becomes markup; then
    // pair the markers. An unpaired marker stays as it is written.
    const QStringList pieces = text.split(QStringLiteral("**"));
    QString html;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const QString escaped = pieces[i].toHtmlEscaped();
        // "a **b** c" splits into three pieces, and the odd ones follow an opening marker: piece 1
        // is bold.
        const bool inside = i % 2 == 1;
        const bool paired = i + 1 < pieces.size() || !inside;
        if (inside && paired) {
            html += QStringLiteral("<b>") + escaped + QStringLiteral("</b>");
        } else if (inside) {
            // Only the last piece can be unpaired: "a ** b" gives two pieces, so the marker that
            // split() removed is put back.
            html += QStringLiteral("**") + escaped;
        } else {
            html += escaped;
        }
    }
    return html;
}

}  // namespace tolvane::views
