// The gate as the application wires it: files inside the application's data
// directory, the real engine and transport, the standard user defaults.

#include "compression/FileCompressor.h"
#include "gate/AutoRecompressGate.h"
#include "gate/CurlStatusTransport.h"
#include "gate/OsVersion.h"
#include "gate/SelfCheck.h"
#include "gate/StatusList.h"
#include "gate/StatusListFetcher.h"
#include "models/DataDirectory.h"

namespace tolvane::gate {

std::filesystem::path StatusListFetcher::defaultStoreURL() {
    return models::dataDirectory() / "status-fetched.json";
}

// A run deletes this directory with all it holds, so nothing else may be kept under it. The run's
// lock goes beside it, as "SelfCheck.lock" in the data directory.
std::filesystem::path SelfCheck::defaultWorkDirectory() {
    return models::dataDirectory() / "SelfCheck";
}

SelfCheck SelfCheck::makeDefault() {
    return SelfCheck(defaultWorkDirectory(), std::make_shared<compression::FileCompressor>(),
                     &SelfCheck::volumeAvailableCapacity);
}

// The self-check goes in as the function makeDefault, so this call builds neither a SelfCheck nor
// its FileCompressor. The fetcher and the record store are both given the standard user defaults,
// and the two strings are moved on into the key.
AutoRecompressGate AutoRecompressGate::makeDefault(std::string appVersion, std::string appBuild) {
    return AutoRecompressGate{
        StatusListFetcher(std::make_shared<CurlStatusTransport>(), StatusListFetcher::defaultStoreURL(),
                          UserDefaults::standard()),
        StatusList::bundledData(),
        SelfCheckRecordStore(UserDefaults::standard()),
        SelfCheckKey::current(std::move(appVersion), std::move(appBuild)),
        runningOsVersion(),
        &SelfCheck::makeDefault,
        headlessSelfCheckTimeLimit,
        StatusListFetcher::cliTimeout,
        LineWriter(),
    };
}

}  // namespace tolvane::gate
