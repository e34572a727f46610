/*
 * Compares the running program's path with the former command's path to decide on the notice, and
 * supplies its Japanese title and text.
 */
#include "views/main/LegacyAppNotice.h"

#include <system_error>

namespace tolvane::views {

std::filesystem::path legacyCopyPath() {
    return std::filesystem::path(TOLVANE_INSTALL_BINDIR) / "tolvane";
}

bool shouldShowLegacyNotice(const std::filesystem::path& runningProgram, const std::filesystem::path& legacyCopy) {
    if (runningProgram.lexically_normal() == legacyCopy.lexically_normal()) {
        return false;
    }
    // symlink_status does not follow links, so a link whose target is gone still counts; a missing
    // path gives false, and the error code keeps failures from throwing.
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(legacyCopy, error));
}

QString legacyNoticeTitle() {
    return QStringLiteral("名前が ") + QStringLiteral("Brisma") + QStringLiteral(" に変わりました");
}

QString legacyNoticeMessage() {
    return QStringLiteral("古い Tolvane が「アプリケーション」フォルダに残っています。登録した場所や履歴は ") +
           QStringLiteral("Brisma") +
           QStringLiteral(
               " にそのまま引き継がれているので、古い Tolvane は削除できます。両方を同時に開くと、記録が食い違うことがあります。");
}

}  // namespace tolvane::views
