// Where the gate keeps its files: inside the application's data directory.

#include "gate/SelfCheck.h"
#include "gate/StatusListFetcher.h"
#include "models/DataDirectory.h"

namespace tolvane::gate {

std::filesystem::path StatusListFetcher::defaultStoreURL() {
    return models::dataDirectory() / "status-fetched.json";
}

std::filesystem::path SelfCheck::defaultWorkDirectory() { return models::dataDirectory() / "SelfCheck"; }

}  // namespace tolvane::gate
