#pragma once
// The gate model's inputs as the main window builds them: this machine's
// self-check key, the pass records and the stop-list fetcher over the
// standard user defaults, the stored copy in the data directory, the
// shipped copy and the default self-check.

#include "views/main/CompressionGateModel.h"

namespace tolvane::views {

[[nodiscard]] GateModelInputs defaultGateModelInputs();

}  // namespace tolvane::views
