/*
 * Shows one radio button for each ratio display mode and keeps the selection in step with the
 * stored setting. A click writes the chosen mode through SettingsNotifier, whose changed signal
 * leads back to load(), and so does a change made elsewhere. Buttons and modes are matched by
 * position: a button's id in the group is its mode's index in allRatioDisplayModes.
 */
#include "views/info/DisplaySettingsTab.h"

#include "views/info/SettingsForm.h"
#include "views/shared/RatioDisplayMode.h"
#include "views/shared/SettingsNotifier.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tolvane::views {

DisplaySettingsTab::DisplaySettingsTab(QWidget* parent) : QWidget(parent) {
    auto* form = new QVBoxLayout(this);
    QGroupBox* section = settingsform::addSection(form, {});
    auto* row = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("圧縮率の表記"), section);
    title->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    row->addWidget(title);
    row->addStretch(1);
    auto* choices = new QVBoxLayout;
    m_options = new QButtonGroup(this);
    // Ids count up from 0 in list order. The click handler uses the id as an index and load()
    // counts the same way, so all three loops or lookups must follow the same order.
    int id = 0;
    for (const RatioDisplayMode mode : allRatioDisplayModes) {
        // Radio buttons draw their text plainly.
        auto* option = new QRadioButton(menuExample(mode), section);
        option->setObjectName(rawValue(mode));
        m_options->addButton(option, id++);
        choices->addWidget(option);
    }
    row->addLayout(choices);
    settingsform::sectionLayout(section)->addLayout(row);
    form->addStretch(1);

    load();
    // idClicked, not toggled: choosing the option already shown (an unknown
    // stored text shows the first) still stores it.
    connect(m_options, &QButtonGroup::idClicked, this, [](int chosen) {
        const RatioDisplayMode mode = allRatioDisplayModes[chosen];
        SettingsNotifier::instance().setValue(QString::fromLatin1(ratioDisplayModeKey), rawValue(mode));
    });
    connect(&SettingsNotifier::instance(), &SettingsNotifier::changed, this, [this](const QString& key) {
        if (key == QLatin1String(ratioDisplayModeKey)) {
            load();
        }
    });
}

void DisplaySettingsTab::load() {
    const QSignalBlocker blocker(m_options);
    const RatioDisplayMode stored = storedRatioDisplayMode(QSettings());
    int id = 0;
    for (const RatioDisplayMode mode : allRatioDisplayModes) {
        if (mode == stored) {
            // The group is exclusive, so checking this button unchecks the one shown before.
            m_options->button(id)->setChecked(true);
        }
        ++id;
    }
}

}  // namespace tolvane::views
