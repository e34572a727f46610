#pragma once
// The application's data directory (the Linux place of macOS's
// "~/Library/Application Support/Tolvane/"). Every file the application
// keeps for itself lives here; no other code builds this path.

#include <filesystem>

namespace tolvane::models {

// $XDG_DATA_HOME/Tolvane when XDG_DATA_HOME is set to an absolute path,
// else <home>/.local/share/Tolvane (home from $HOME, else the password
// database). Does not create the directory: that is the caller's business.
[[nodiscard]] std::filesystem::path dataDirectory();

// The name of the store file inside the data directory.
inline constexpr const char* storeFileName = "store.sqlite";

}  // namespace tolvane::models
