#pragma once
// The main window's registration flow: every path the user picks or drops
// goes through one routing step. A missing path is reported; a path in a
// cloud-synchronised place waits for the cloud warning; a folder waits for
// the folder registration sheet; a file is registered at once.
//
// The files of one gesture are registered together in one store
// transaction. The sheets of one gesture are presented one after another
// in the order of the paths, and every missing path of a gesture is
// reported, one line each, in one message. GUI thread only.

#include "registration/CloudFolderDetector.h"
#include "registration/RegistrationOutcome.h"
#include "views/main/ContentViewValues.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace tolvane::views {

// The folder whose registration sheet is presented.
struct FolderToRegister {
    std::uint64_t id = 0;  // new per presentation
    std::filesystem::path url;
    bool operator==(const FolderToRegister&) const = default;
};

// A folder sheet, or a cloud warning (PendingCloudWarning: a place inside a
// cloud-synchronised folder; its directory flag is taken when it is chosen).
using PendingRegistrationSheet = std::variant<FolderToRegister, PendingCloudWarning>;

// The identity of a presentation: a new one for every sheet.
[[nodiscard]] std::string sheetIdentity(const PendingRegistrationSheet& sheet);

struct RegistrationFlowEnvironment {
    // Registers the places in one store transaction; one outcome per place.
    std::function<std::vector<registration::RegistrationOutcome>(std::span<const registration::PlaceRequest>)>
        registerPlaces;
    // The cloud service whose place holds a path. Default: CloudFolderDetector.
    std::function<std::optional<registration::CloudService>(const std::filesystem::path&)> detectCloud;
};

class RegistrationFlow final : public QObject {
    Q_OBJECT
public:
    explicit RegistrationFlow(RegistrationFlowEnvironment environment, QObject* parent = nullptr);

    // One gesture's paths (a drop or the open panel's choice), in order.
    void handleAddedPaths(const std::vector<std::filesystem::path>& paths);

    // The sheet to present now, or nothing.
    [[nodiscard]] std::optional<PendingRegistrationSheet> currentSheet() const;
    [[nodiscard]] std::size_t waitingSheetCount() const { return m_sheets.size(); }

    // The cloud warning's answers: a folder goes on to its registration
    // sheet (the directory flag of the warning decides), a file is
    // registered; cancelling registers nothing.
    void continueCloudRegistration();
    void cancelCloudRegistration();
    // The folder sheet finished (registered, skipped or cancelled).
    void closeFolderRegistration();

    // Registers places now; also used by the folder sheet. Emits
    // `registered` when the store gained an item.
    std::vector<registration::RegistrationOutcome> registerPlaces(std::span<const registration::PlaceRequest> places);

signals:
    void currentSheetChanged();
    // A failure for the window's error alert.
    void errorOccurred(const QString& text);
    // The store holds at least one new registered item.
    void registered();

private:
    void registerFiles(const std::vector<std::filesystem::path>& files);
    void advance();

    RegistrationFlowEnvironment m_environment;
    std::deque<PendingRegistrationSheet> m_sheets;
    std::uint64_t m_nextID = 1;
};

}  // namespace tolvane::views
