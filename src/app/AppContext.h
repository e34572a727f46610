#pragma once
// The process-wide holder of the store opened at start, and how the store's
// place is made.

#include <filesystem>
#include <memory>
#include <string>
#include <variant>

namespace tolvane::models {
class ModelContainer;
}

namespace tolvane::app {

class AppContext {
public:
    // Absent until the start-up has opened the store; written once, on the
    // main thread, before anything reads it.
    [[nodiscard]] static models::ModelContainer* container();
    static void setContainer(std::shared_ptr<models::ModelContainer> container);
};

// "store.sqlite" in the data directory, creating the directory (and its
// parents) first; an existing directory is reused. The directory is its
// owner's alone (0700), and so are the store and its journals (0600): new
// ones are made so whatever the umask, existing ones lose group and other
// access. Throws std::filesystem::filesystem_error when it cannot be created.
[[nodiscard]] std::filesystem::path makeStoreURL();

// Makes the store's place and opens the store: the container, or the
// textual description of the error that stopped it.
[[nodiscard]] std::variant<std::shared_ptr<models::ModelContainer>, std::string> openStore();

// The fatal start-up line for a store that cannot be made:
// "Failed to create ModelContainer: <description>\n".
[[nodiscard]] std::string storeFailureLine(const std::string& description);

}  // namespace tolvane::app
