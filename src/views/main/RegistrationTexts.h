#pragma once
// The texts of the registration flow: its failures, the folder sheet's
// lines and the cloud warning.

#include "registration/CloudFolderDetector.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>

namespace tolvane::views {

// A path as the user reads it: its bytes as text, not percent-encoded.
[[nodiscard]] QString displayPath(const std::filesystem::path& path);

// "見つかりません: " and the path.
[[nodiscard]] QString missingPathText(const std::filesystem::path& path);
// The main window's text for a file that could not be registered.
[[nodiscard]] QString fileRegistrationFailedText(std::exception_ptr error);
// The folder sheet's failure line for a count and for a registration.
[[nodiscard]] QString countFailedText(std::exception_ptr error);
[[nodiscard]] QString folderRegistrationFailedText(std::exception_ptr error);

// The folder sheet's heading (the folder's name) and the enclosing folder below it.
[[nodiscard]] QString folderSheetTitle(const std::filesystem::path& folder);
[[nodiscard]] QString folderSheetLocation(const std::filesystem::path& folder);
// "—" before the first count, else the count in plain decimal.
[[nodiscard]] QString fileCountText(std::optional<std::int64_t> count);

// "<service> 配下を登録しようとしています".
[[nodiscard]] QString cloudWarningTitle(registration::CloudService service);
// The three points of the warning as stored, emphasis marked with "**".
[[nodiscard]] QStringList cloudWarningPoints();
// `text` as rich text that shows exactly its characters, except that each
// passage between "**" pairs is bold and the asterisks are gone.
[[nodiscard]] QString emphasisHtml(const QString& text);

}  // namespace tolvane::views
