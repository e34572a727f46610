/*
 * Turns the chosen paths into one list of place requests, gives the whole list to a coordinator in
 * a single call and counts the outcomes. WillRegister counts as registered; the other kinds count
 * as skipped, and a failed one is logged as well.
 */
#include "views/tools/SearchRegistration.h"

#include "registration/RegistrationCoordinator.h"
#include "support/Log.h"
#include "views/shared/ErrorDescription.h"

#include <type_traits>

namespace tolvane::views {

QString SearchRegistrationSummary::text() const {
    return QStringLiteral("登録: %1 件、スキップ: %2 件").arg(registered).arg(skipped);
}

SearchRegistrationSummary registerSearchResults(const std::vector<std::filesystem::path>& files,
                                                models::ModelContext& context) {
    std::vector<registration::PlaceRequest> requests;
    requests.reserve(files.size());
    for (const auto& file : files) {
        requests.push_back(registration::PlaceRequest{file, registration::ItemKind::file, false});
    }
    const auto outcomes = registration::RegistrationCoordinator().registerPlaces(requests, context);
    SearchRegistrationSummary summary;
    // outcomes[i] is read as the answer to requests[i], and so to files[i], which the log line
    // names: the requests must keep the order of the files.
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        std::visit(
            [&](const auto& outcome) {
                using Outcome = std::decay_t<decltype(outcome)>;
                if constexpr (std::is_same_v<Outcome, registration::WillRegister>) {
                    ++summary.registered;
                } else {
                    ++summary.skipped;
                    // This has to be decided at compile time: the visitor is compiled for each
                    // outcome type, and the error member is read for this one alone.
                    if constexpr (std::is_same_v<Outcome, registration::RegistrationFailed>) {
                        support::dataLog.error("search result registration failed: %{public}s: %{private}s",
                                               errorDescription(outcome.error).toStdString(), files[i]);
                    }
                }
            },
            outcomes[i]);
    }
    return summary;
}

}  // namespace tolvane::views
