#pragma once
// The headless --auto-recompress process: opens the store (a store that
// cannot be made ends it with "Failed to create ModelContainer: ..." and
// status 1), publishes it, and runs the headless runner on it.

#include <memory>

namespace tolvane::models {
class ModelContainer;
}

namespace tolvane::app {

// The whole headless process; returns its exit status. No application
// object and no window: nothing here needs an event loop.
[[nodiscard]] int runHeadlessMode();

// The launch step after the store was opened: with no store, one line
// "ERROR: ModelContainer is not initialized. headless mode aborted." on
// standard error and status 1; otherwise the runner's status.
[[nodiscard]] int runHeadless(models::ModelContainer* container);

}  // namespace tolvane::app
