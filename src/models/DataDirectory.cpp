#include "models/DataDirectory.h"

#include "support/HomeDirectory.h"

#include <cstdlib>

namespace tolvane::models {

std::filesystem::path dataDirectory() {
    // The XDG base-directory rules say a relative value is to be ignored.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
        return std::filesystem::path(xdg) / "Tolvane";
    }
    return support::homeDirectory() / ".local" / "share" / "Tolvane";
}

}  // namespace tolvane::models
