/*
 * Supplies a language model provider that always reports itself unavailable and generates nothing.
 */
#include "views/tools/LanguageModelProvider.h"

#include <stdexcept>

namespace tolvane::views {

namespace {

class UnavailableLanguageModel final : public LanguageModelProvider {
public:
    [[nodiscard]] std::optional<LanguageModelUnavailableReason> unavailability() const override {
        return LanguageModelUnavailableReason::deviceNotEligible;
    }
    void streamResponse(const std::string&, const std::string&, std::stop_token, const SnapshotCallback&) override {
        // Reached only by a caller that skips unavailability(). The type derives from
        // std::exception, so handlers for failed generation catch it too.
        throw std::logic_error("no on-device language model on this system");
    }
};

}  // namespace

std::shared_ptr<LanguageModelProvider> makeSystemLanguageModelProvider() {
    return std::make_shared<UnavailableLanguageModel>();
}

}  // namespace tolvane::views
