#pragma once
// A model store in a scratch folder of its own, removed after the test.

#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "support/ScratchDirectory.h"

#include <memory>

namespace tolvane::testing {

struct ScratchStore {
    testsupport::ScratchDirectory storeFolder;
    std::unique_ptr<models::ModelContainer> container = models::makeModelContainer(storeFolder / "store.sqlite");
    models::ModelContext& context = container->mainContext();
};

}  // namespace tolvane::testing
