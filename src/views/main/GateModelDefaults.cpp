/*
 * Wires the gate model's inputs to the real record store, status list fetcher and self-check. The
 * key and the OS version are settled during this call, while checking, fetching and loading happen
 * when the closures are invoked. The closures hold their own copies of the local objects, so they
 * stay valid after the function returns.
 */
#include "views/main/GateModelDefaults.h"

#include "app/BuildInfo.h"
#include "gate/CurlStatusTransport.h"
#include "gate/MakerSite.h"
#include "gate/OsVersion.h"
#include "gate/SelfCheck.h"
#include "gate/SelfCheckKey.h"
#include "gate/SelfCheckRecordStore.h"
#include "gate/StatusListFetcher.h"

#include <memory>

namespace tolvane::views {

GateModelInputs defaultGateModelInputs() {
    const gate::SelfCheckKey key = gate::SelfCheckKey::current(TOLVANE_SHORT_VERSION, TOLVANE_BUILD_NUMBER);
    const gate::SelfCheckRecordStore records(gate::UserDefaults::standard());
    const gate::StatusListFetcher fetcher(std::make_shared<gate::CurlStatusTransport>(),
                                          gate::StatusListFetcher::defaultStoreURL(), gate::UserDefaults::standard());
    GateModelInputs inputs;
    inputs.appVersionText = key.appVersion;
    inputs.osVersion = gate::runningOsVersion();
    // Lookup and recording share one key, so a pass stored by `record` is the one `hasPassed` asks
    // for.
    inputs.hasPassed = [records, key] { return records.hasPassed(key); };
    inputs.record = [records, key](const gate::SelfCheckOutcome& outcome) { records.record(outcome, key); };
    // Each call makes a new self-check, which the returned run then owns; its time limit and stop
    // token come from whoever starts it.
    inputs.makeSelfCheck = [] {
        return SelfCheckRun(
            [check = gate::SelfCheck::makeDefault()](std::chrono::nanoseconds limit, std::stop_token stop) {
                return check.run(limit, std::move(stop));
            });
    };
    inputs.fetchAndStore = [fetcher](std::chrono::nanoseconds timeout, std::stop_token stop) {
        return fetcher.fetchAndStore(timeout, std::move(stop));
    };
    inputs.loadStored = [fetcher] { return fetcher.loadStored(); };
    inputs.bundled = [] { return gate::StatusList::bundledData(); };
    inputs.productPageURL = gate::productPageURL();
    inputs.fetchTimeout = gate::StatusListFetcher::guiTimeout;
    inputs.refreshInterval = gate::StatusListFetcher::refreshInterval;
    return inputs;
}

}  // namespace tolvane::views
