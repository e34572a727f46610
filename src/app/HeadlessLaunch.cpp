/*
 * Brings up the windowless process in a fixed order: networking, store, published container,
 * private settings file, runner. A failure to open the store or to accept the settings folder
 * prints one line on standard error and gives status 1, so the runner starts only after both have
 * passed.
 */
#include "app/HeadlessLaunch.h"

#include "app/AppContext.h"
#include "app/HeadlessAutoRecompressRunner.h"
#include "app/UserDefaults.h"
#include "gate/CurlStatusTransport.h"
#include "gate/LineWriter.h"

#include <cstdio>

namespace tolvane::app {

int runHeadless(models::ModelContainer* container) {
    if (container == nullptr) {
        gate::LineWriter().writeLine("ERROR: ModelContainer is not initialized. headless mode aborted.",
                                     gate::LineWriter::Stream::standardError);
        return 1;
    }
    HeadlessAutoRecompressRunner runner(*container);
    return runner.run();
}

int runHeadlessMode() {
    // Before any other thread exists.
    gate::initializeNetworking();
    auto opened = openStore();
    if (const auto* failure = std::get_if<std::string>(&opened)) {
        const std::string line = storeFailureLine(*failure);
        std::fputs(line.c_str(), stderr);
        return 1;
    }
    // The pointer is moved out of the variant, so `opened` must not be read after this; the
    // container is fetched from AppContext again below.
    AppContext::setContainer(std::get<std::shared_ptr<models::ModelContainer>>(std::move(opened)));
    if (const auto refused = makeUserDefaultsPrivate(*standardUserDefaults())) {
        std::fputs(settingsFailureLine(*refused).c_str(), stderr);
        return 1;
    }
    return runHeadless(AppContext::container());
}

}  // namespace tolvane::app
