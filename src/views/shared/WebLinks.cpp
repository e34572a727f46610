/*
 * Tests one URL before opening; QUrl lowercases schemes, so "HTTPS" passes too.
 */
#include "views/shared/WebLinks.h"

namespace tolvane::views {

bool isOpenableWebLink(const QUrl& url) {
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

}  // namespace tolvane::views
