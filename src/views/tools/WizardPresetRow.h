#pragma once
// One preset in the wizard's list: its place, whether it is there, its size,
// the expected reduction and the two actions.

#include "views/tools/WizardPreset.h"

#include <QWidget>

#include <cstdint>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace tolvane::views {

class WizardPresetRow final : public QWidget {
    Q_OBJECT

public:
    explicit WizardPresetRow(WizardPreset preset, QWidget* parent = nullptr);

    [[nodiscard]] const WizardPreset& preset() const { return m_preset; }
    // Shows the state; asks the file system again whether the folder is there.
    void update(std::optional<std::int64_t> sizeBytes, bool isRegistered);

    [[nodiscard]] QPushButton* inspectButton() const { return m_inspect; }
    [[nodiscard]] QPushButton* registerAllButton() const { return m_registerAll; }
    [[nodiscard]] QLabel* sizeLabel() const { return m_size; }
    [[nodiscard]] QLabel* registeredBadge() const { return m_registeredBadge; }
    [[nodiscard]] QLabel* missingBadge() const { return m_missingBadge; }

signals:
    void registerAllRequested(const QString& presetID);
    void inspectRequested(const QString& presetID);

private:
    WizardPreset m_preset;
    QLabel* m_icon = nullptr;
    QLabel* m_registeredBadge = nullptr;
    QLabel* m_missingBadge = nullptr;
    QLabel* m_size = nullptr;
    QProgressBar* m_spinner = nullptr;
    QPushButton* m_inspect = nullptr;
    QPushButton* m_registerAll = nullptr;
};

}  // namespace tolvane::views
