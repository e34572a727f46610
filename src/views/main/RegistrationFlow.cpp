/*
 * Sorts the paths of a gesture into three ends: an error message, a queued sheet or an immediate
 * registration. The front of the queue is the sheet on show, and the answer methods move it, each
 * after checking that the front is of its own kind. Signal handlers may run at once and read
 * currentSheet(), so the queue is brought up to date before a signal is emitted. Files of a
 * gesture and files released by a cloud warning both end in registerFiles().
 */
#include "views/main/RegistrationFlow.h"

#include "views/main/RegistrationTexts.h"

#include <algorithm>
#include <system_error>

namespace tolvane::views {

using registration::ItemKind;
using registration::PlaceRequest;
using registration::RegistrationFailed;
using registration::RegistrationOutcome;
using registration::WillRegister;

// Both kinds draw their number from one counter, and the prefix names the kind: a warning
// "cloud-3" may be replaced by the sheet "folder-4".
std::string sheetIdentity(const PendingRegistrationSheet& sheet) {
    if (const auto* folder = std::get_if<FolderToRegister>(&sheet)) {
        return "folder-" + std::to_string(folder->id);
    }
    return "cloud-" + std::get<PendingCloudWarning>(sheet).id;
}

RegistrationFlow::RegistrationFlow(RegistrationFlowEnvironment environment, QObject* parent)
    : QObject(parent), m_environment(std::move(environment)) {
    if (!m_environment.detectCloud) {
        m_environment.detectCloud = [](const std::filesystem::path& path) {
            return registration::CloudFolderDetector::detect(path);
        };
    }
}

void RegistrationFlow::handleAddedPaths(const std::vector<std::filesystem::path>& paths) {
    // Taken before the loop: if a sheet was already waiting, new ones queue behind it, the front
    // stays the same and no change is announced.
    const bool wasIdle = m_sheets.empty();
    QStringList missing;
    std::vector<std::filesystem::path> files;
    for (const std::filesystem::path& path : paths) {
        // The error_code form reports instead of throwing, so one unreadable path cannot stop the
        // rest; it is listed as missing.
        std::error_code error;
        const auto status = std::filesystem::status(path, error);  // follows symbolic links
        if (error || !std::filesystem::exists(status)) {
            missing.push_back(missingPathText(path));
            continue;
        }
        const bool isDirectory = std::filesystem::is_directory(status);
        // Asked before the directory test, so a cloud folder gets its warning first and its folder
        // sheet only after the user continues.
        if (const auto service = m_environment.detectCloud(path)) {
            m_sheets.emplace_back(
                PendingCloudWarning{std::to_string(m_nextID++), path.native(), *service, isDirectory});
        } else if (isDirectory) {
            m_sheets.emplace_back(FolderToRegister{m_nextID++, path});
        } else {
            files.push_back(path);
        }
    }
    if (!missing.isEmpty()) {
        emit errorOccurred(missing.join(QLatin1Char('\n')));
    }
    registerFiles(files);
    if (wasIdle && !m_sheets.empty()) {
        emit currentSheetChanged();
    }
}

std::optional<PendingRegistrationSheet> RegistrationFlow::currentSheet() const {
    if (m_sheets.empty()) {
        return std::nullopt;
    }
    return m_sheets.front();
}

void RegistrationFlow::continueCloudRegistration() {
    if (m_sheets.empty()) {
        return;
    }
    const auto* warning = std::get_if<PendingCloudWarning>(&m_sheets.front());
    if (warning == nullptr) {
        return;
    }
    if (warning->isDirectory) {
        // The folder's sheet takes the warning's place in the order.
        m_sheets.front() = FolderToRegister{m_nextID++, std::filesystem::path(warning->url)};
        // The new number gives the front another identity, so listeners see a change although the
        // queue is as long as before.
        emit currentSheetChanged();
        return;
    }
    // Copied out because pop_front() destroys the warning that holds the text. Popping comes
    // before registering, so handlers of the signals from registerFiles() no longer find the
    // answered warning.
    const std::filesystem::path file(warning->url);
    m_sheets.pop_front();
    registerFiles({file});
    emit currentSheetChanged();
}

void RegistrationFlow::cancelCloudRegistration() {
    if (!m_sheets.empty() && std::holds_alternative<PendingCloudWarning>(m_sheets.front())) {
        advance();
    }
}

void RegistrationFlow::closeFolderRegistration() {
    if (!m_sheets.empty() && std::holds_alternative<FolderToRegister>(m_sheets.front())) {
        advance();
    }
}

void RegistrationFlow::advance() {
    m_sheets.pop_front();
    emit currentSheetChanged();
}

std::vector<RegistrationOutcome> RegistrationFlow::registerPlaces(std::span<const PlaceRequest> places) {
    if (places.empty()) {
        return {};
    }
    std::vector<RegistrationOutcome> outcomes;
    // Without a callback there are no outcomes, so nothing is announced and the caller gets an
    // empty list.
    if (m_environment.registerPlaces) {
        outcomes = m_environment.registerPlaces(places);
    }
    const bool stored = std::any_of(outcomes.begin(), outcomes.end(), [](const RegistrationOutcome& outcome) {
        return std::holds_alternative<WillRegister>(outcome);
    });
    if (stored) {
        emit registered();
    }
    return outcomes;
}

void RegistrationFlow::registerFiles(const std::vector<std::filesystem::path>& files) {
    if (files.empty()) {
        return;
    }
    std::vector<PlaceRequest> requests;
    requests.reserve(files.size());
    for (const std::filesystem::path& file : files) {
        requests.push_back({file, ItemKind::file, false});
    }
    // A registered file, a duplicate and a file inside a registered folder
    // all end silently; only failures are reported.
    // A failed store save fails every file with the same error: one report.
    QStringList failures;
    for (const RegistrationOutcome& outcome : registerPlaces(requests)) {
        if (const auto* failed = std::get_if<RegistrationFailed>(&outcome)) {
            const QString text = fileRegistrationFailedText(failed->error);
            // Repeats are matched by text: failures reading A, A and B emit A and B once each.
            if (!failures.contains(text)) {
                failures.push_back(text);
                emit errorOccurred(text);
            }
        }
    }
}

}  // namespace tolvane::views
