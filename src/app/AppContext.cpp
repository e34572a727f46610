/*
 * Holds one process-wide share of the open store and prepares the store's place on disk.
 * openStore() makes the path, opens the container there and turns an exception from either step
 * into its text, so a caller branches on the variant. It does not fill the holder: setContainer()
 * has to be called with the result before container() gives anything but null.
 */
#include "app/AppContext.h"

#include "models/DataDirectory.h"
#include "models/ModelContainer.h"
#include "support/PrivateFiles.h"

#include <exception>

namespace tolvane::app {

namespace {

// A function-local static is built on first use, so the holder does not depend on initialisation
// order between translation units.
std::shared_ptr<models::ModelContainer>& processContainer() {
    static std::shared_ptr<models::ModelContainer> container;
    return container;
}

}  // namespace

models::ModelContainer* AppContext::container() {
    return processContainer().get();
}

void AppContext::setContainer(std::shared_ptr<models::ModelContainer> container) {
    processContainer() = std::move(container);
}

std::filesystem::path makeStoreURL() {
    // The store names every registered place: the folder and the store are
    // their owner's alone.
    const std::filesystem::path directory = models::dataDirectory();
    support::makePrivateDirectory(directory);
    const std::filesystem::path store = directory / models::storeFileName;
    // SQLite gives the journals it makes the store's own permissions.
    support::makePrivateFile(store);
    // The suffix goes on the whole file name, as SQLite does it: "store.sqlite" gives
    // "store.sqlite-wal".
    for (const char* journal : {"-wal", "-shm", "-journal"})
        support::restrictToOwner(store.native() + journal);
    return store;
}

std::variant<std::shared_ptr<models::ModelContainer>, std::string> openStore() {
    try {
        const std::filesystem::path url = makeStoreURL();
        return std::shared_ptr<models::ModelContainer>(models::makeModelContainer(url));
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
}

std::string storeFailureLine(const std::string& description) {
    return "Failed to create ModelContainer: " + description + "\n";
}

}  // namespace tolvane::app
