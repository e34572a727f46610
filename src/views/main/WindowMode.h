#pragma once
// The window mode from start to exit: the application object, the store
// (a store that cannot be made stops the process with
// "Failed to create ModelContainer: ..." and status 1, before any window),
// the launch bookkeeping, the scenes and the event loop.

namespace tolvane::views {

// Runs the window application; returns the process's exit status.
[[nodiscard]] int runWindowMode(int& argc, char** argv);

}  // namespace tolvane::views
