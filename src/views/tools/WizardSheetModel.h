#pragma once
// The free-space wizard's state without widgets: the nine presets, their
// measured sizes, the presets registered as a whole while the sheet is open,
// the last message and the preset whose detail page is shown. Lives on the
// GUI thread; made afresh for every opening of the sheet.

#include "registration/RegistrationCoordinator.h"
#include "views/tools/WizardPreset.h"

#include <QObject>
#include <QUuid>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::models {
class ModelContext;
}

namespace tolvane::views {

class WizardSheetModel final : public QObject {
    Q_OBJECT

public:
    struct Toast {
        enum class Style { success, failure };
        QUuid id;  // new for every message
        std::string message;
        Style style = Style::success;
    };

    // The total of one folder, on a worker thread; nothing when stopped.
    using FolderSizer = std::function<std::optional<std::int64_t>(const std::filesystem::path&, std::stop_token)>;

    // `context` must outlive the model. The presets are WizardPreset::all()
    // at this moment; tests pass their own list and sizer.
    WizardSheetModel(models::ModelContext& context, QObject* parent = nullptr);
    WizardSheetModel(models::ModelContext& context, std::vector<WizardPreset> presets, FolderSizer sizer,
                     QObject* parent = nullptr);
    // Stops the walks and waits for them: no total arrives afterwards.
    ~WizardSheetModel() override;

    [[nodiscard]] const std::vector<WizardPreset>& presets() const { return m_presets; }
    [[nodiscard]] const std::map<std::string, std::int64_t>& presetSizes() const { return m_presetSizes; }
    [[nodiscard]] std::optional<std::int64_t> sizeOf(const std::string& presetID) const;
    [[nodiscard]] bool isRegistered(const std::string& presetID) const { return m_registeredIDs.contains(presetID); }
    [[nodiscard]] const std::optional<Toast>& toast() const { return m_toast; }
    // The preset whose detail page is shown; nothing while the list is shown.
    [[nodiscard]] const std::optional<WizardPreset>& detailPreset() const { return m_detailPreset; }
    [[nodiscard]] models::ModelContext& context() const { return m_context; }
    [[nodiscard]] std::uint64_t measurementGeneration() const { return m_generation; }

    // Measures every present preset folder, one worker each, all at once.
    // Stops the walks of an earlier measurement and drops their totals;
    // totals already shown stay until replaced. Call it whenever the list
    // comes into view.
    void measurePresetSizes();
    // Stops the running walks (the list left the view).
    void stopMeasuring();

    // Registers the preset's folder with its subfolders and words the
    // outcome in the toast. Does nothing when the folder is missing or the
    // preset is already marked registered (its button is disabled then).
    void registerAll(const WizardPreset& preset);
    // The detail page registered `count` files of `preset`: tell it in the
    // toast and return to the list.
    void handleRegistered(int count, const WizardPreset& preset);

    // Navigation: show a preset's detail page (ignored when its folder is
    // missing), or return to the list.
    void showDetail(const WizardPreset& preset);
    void showList();

    // The sheet's fixed texts.
    [[nodiscard]] static QString title();
    [[nodiscard]] static QString introduction();

signals:
    void sizeChanged(const QString& presetID);
    void registeredChanged(const QString& presetID);
    void toastChanged();
    void navigationChanged();

private:
    void setToast(std::string message, Toast::Style style);
    void applySize(std::uint64_t generation, const std::string& presetID, std::int64_t total);

    models::ModelContext& m_context;
    registration::RegistrationCoordinator m_coordinator;
    std::vector<WizardPreset> m_presets;
    FolderSizer m_sizer;
    std::map<std::string, std::int64_t> m_presetSizes;
    std::set<std::string> m_registeredIDs;
    std::optional<Toast> m_toast;
    std::optional<WizardPreset> m_detailPreset;
    std::uint64_t m_generation = 0;
    std::vector<std::jthread> m_walks;  // of every measurement; stopped ones finish quickly
};

}  // namespace tolvane::views
