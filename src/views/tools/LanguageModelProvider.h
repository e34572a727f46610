#pragma once
// The on-device language model the ask sheet talks to, behind one interface
// so the sheet is tested with a fake and a platform without a model says why.

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace tolvane::views {

// Why the model cannot be used; `other` stands for any reason not listed.
enum class LanguageModelUnavailableReason { deviceNotEligible, appleIntelligenceNotEnabled, modelNotReady, other };

class LanguageModelProvider {
public:
    // The whole answer generated so far.
    using SnapshotCallback = std::function<void(const std::string& snapshot)>;

    virtual ~LanguageModelProvider() = default;

    // Nothing when the model can be used. Cheap; any thread.
    [[nodiscard]] virtual std::optional<LanguageModelUnavailableReason> unavailability() const = 0;

    // One session with `instructions` and no tools, answering `prompt` with
    // default generation options. Runs on the calling (worker) thread and
    // calls `onSnapshot` on it with each longer answer; returns when the
    // answer is complete or soon after `stop` is requested. Throws
    // std::exception when generating fails; what() is its plain description.
    virtual void streamResponse(const std::string& instructions, const std::string& prompt, std::stop_token stop,
                                const SnapshotCallback& onSnapshot) = 0;
};

// This system's model. Linux has no on-device model the application may
// use: it is unavailable with deviceNotEligible and sends nothing anywhere.
[[nodiscard]] std::shared_ptr<LanguageModelProvider> makeSystemLanguageModelProvider();

}  // namespace tolvane::views
