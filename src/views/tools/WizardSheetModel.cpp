/*
 * Holds the state behind a list of folder presets: their measured sizes, which are registered, the
 * last message and the open detail page. measurePresetSizes starts a thread for each present
 * folder; a finished walk posts its total back to the object's own thread, where applySize stores
 * it. Workers change no member themselves, so the state needs no lock. Changes are announced by
 * signals once the member is updated, so a slot reads the new value.
 */
#include "views/tools/WizardSheetModel.h"

#include "views/shared/ErrorDescription.h"
#include "views/tools/WizardFolderSize.h"

#include <QMetaObject>

#include <variant>

namespace tolvane::views {

WizardSheetModel::WizardSheetModel(models::ModelContext& context, QObject* parent)
    : WizardSheetModel(context, WizardPreset::all(), &wizardFolderSize, parent) {}

WizardSheetModel::WizardSheetModel(models::ModelContext& context, std::vector<WizardPreset> presets, FolderSizer sizer,
                                   QObject* parent)
    : QObject(parent), m_context(context), m_presets(std::move(presets)), m_sizer(std::move(sizer)) {}

WizardSheetModel::~WizardSheetModel() {
    // Join here, while the object is whole: a walk that finishes now posts
    // to an object that is still alive, and Qt drops the posted call with it.
    for (auto& walk : m_walks) {
        // All walks are told to stop before the first join, so they wind down together rather than
        // one after another.
        walk.request_stop();
    }
    m_walks.clear();
}

std::optional<std::int64_t> WizardSheetModel::sizeOf(const std::string& presetID) const {
    // Nothing means not measured yet, which differs from a measured total of 0.
    const auto found = m_presetSizes.find(presetID);
    return found == m_presetSizes.end() ? std::nullopt : std::optional(found->second);
}

void WizardSheetModel::measurePresetSizes() {
    stopMeasuring();
    // Each walk carries the number of its measurement. If a walk of measurement 1 has already
    // queued its total when a second call makes this 2, applySize drops that total.
    const std::uint64_t generation = ++m_generation;
    for (const WizardPreset& preset : m_presets) {
        if (!preset.isFolderPresent()) {
            continue;
        }
        // The thread gets its own copies of the sizer, id and path, so it reads neither m_presets
        // nor m_sizer.
        m_walks.emplace_back(
            [this, generation, sizer = m_sizer, id = preset.id, folder = preset.resolvedPath](std::stop_token stop) {
                const std::optional<std::int64_t> total = sizer(folder, stop);
                // The stop may arrive after the sizer has returned a total, hence the second test.
                if (!total || stop.stop_requested()) {
                    return;
                }
                QMetaObject::invokeMethod(
                    this, [this, generation, id, value = *total] { applySize(generation, id, value); },
                    Qt::QueuedConnection);
            });
    }
}

void WizardSheetModel::stopMeasuring() {
    for (auto& walk : m_walks) {
        walk.request_stop();
    }
}

void WizardSheetModel::applySize(std::uint64_t generation, const std::string& presetID, std::int64_t total) {
    if (generation != m_generation) {
        return;  // a measurement that was replaced or stopped
    }
    m_presetSizes[presetID] = total;
    emit sizeChanged(QString::fromStdString(presetID));
}

void WizardSheetModel::registerAll(const WizardPreset& preset) {
    if (!preset.isFolderPresent() || isRegistered(preset.id)) {
        return;
    }
    try {
        // The first two outcomes mark the preset registered. When a parent folder is already
        // registered, or an exception is caught, the id is not added, so registerAll can be tried
        // again.
        const registration::RegistrationDecision decision =
            m_coordinator.registerPlace(preset.resolvedPath, registration::ItemKind::folder, true, m_context);
        if (std::holds_alternative<registration::WillRegister>(decision)) {
            m_registeredIDs.insert(preset.id);
            emit registeredChanged(QString::fromStdString(preset.id));
            setToast("登録しました: " + preset.title, Toast::Style::success);
        } else if (std::holds_alternative<registration::SkipDuplicate>(decision)) {
            m_registeredIDs.insert(preset.id);
            emit registeredChanged(QString::fromStdString(preset.id));
            setToast("すでに登録済みです: " + preset.title, Toast::Style::success);
        } else {
            setToast("上位フォルダがすでに登録されています: " + preset.title, Toast::Style::success);
        }
    } catch (const std::exception& error) {
        setToast("登録に失敗: " + errorDescription(error).toStdString(), Toast::Style::failure);
    }
}

void WizardSheetModel::handleRegistered(int count, const WizardPreset& preset) {
    // `preset` may refer to m_detailPreset, which showList resets, so the title is read first.
    setToast(preset.title + " から " + std::to_string(count) + " 件を登録しました", Toast::Style::success);
    showList();
}

void WizardSheetModel::showDetail(const WizardPreset& preset) {
    if (!preset.isFolderPresent()) {
        return;
    }
    // showList does not resume the walks: sizes still missing need another measurePresetSizes
    // call.
    stopMeasuring();
    m_detailPreset = preset;
    emit navigationChanged();
}

void WizardSheetModel::showList() {
    if (!m_detailPreset) {
        return;
    }
    m_detailPreset.reset();
    emit navigationChanged();
}

QString WizardSheetModel::title() {
    return QStringLiteral("容量解放ウィザード");
}

QString WizardSheetModel::introduction() {
    return QStringLiteral(
        "macOS で容量を取りがちな場所をまとめました。\n再生成しやすい / 安全に圧縮できるパスから順に登録するのがおすすめです。");
}

void WizardSheetModel::setToast(std::string message, Toast::Style style) {
    // The new id tells two toasts with the same text apart.
    m_toast = Toast{QUuid::createUuid(), std::move(message), style};
    emit toastChanged();
}

}  // namespace tolvane::views
