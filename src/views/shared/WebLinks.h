#pragma once

#include <QUrl>

namespace tolvane::views {

// Web links from the windows open only absolute https URLs with a host.
[[nodiscard]] bool isOpenableWebLink(const QUrl& url);

}  // namespace tolvane::views
