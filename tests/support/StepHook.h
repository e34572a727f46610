#pragma once
// Sets the engine's step hook (WorkFile's lifecycle points) for as long as
// it lives, and removes it when it goes, also when a failed assertion ends
// the test early: a hook left behind would act in the next test's runs.
//
//   const StepHook hook([&](std::string_view point) { ... });
//   const StepHook unhook;  // only removes what the test sets later

#include "compression/WorkFile.h"

#include <functional>
#include <string_view>
#include <utility>

namespace tolvane::testsupport {

class StepHook {
public:
    StepHook() = default;
    explicit StepHook(std::function<void(std::string_view)> hook) {
        compression::WorkFile::setLifecycleHookForTesting(std::move(hook));
    }
    ~StepHook() { compression::WorkFile::setLifecycleHookForTesting({}); }
    StepHook(const StepHook&) = delete;
    StepHook& operator=(const StepHook&) = delete;
};

}  // namespace tolvane::testsupport
