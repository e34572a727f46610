#pragma once
// The condition search's form: five rows of controls bound to a SearchForm.
// Nothing here is ever disabled, and Return in a field starts nothing.

#include "views/tools/SearchForm.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tolvane::views {

class SearchFormView final : public QWidget {
    Q_OBJECT

public:
    SearchFormView(SearchForm& form, QWidget* parent);

    // Shows rootURL again after it changed.
    void refreshRoot();

    QPushButton* chooseButton() const { return m_choose; }
    QCheckBox* recursiveToggle() const { return m_recursive; }
    QComboBox* dateModePicker() const { return m_dateMode; }
    QLineEdit* dateValueField() const { return m_dateValue; }
    QWidget* dateStepper() const { return m_stepper; }
    QComboBox* dateUnitPicker() const { return m_dateUnit; }
    QLineEdit* minSizeField() const { return m_minSize; }
    QLineEdit* maxSizeField() const { return m_maxSize; }
    QComboBox* extPresetPicker() const { return m_extPreset; }
    QCheckBox* excludeCompressedToggle() const { return m_excludeCompressed; }
    QCheckBox* excludeHiddenToggle() const { return m_excludeHidden; }
    QLabel* rootLabel() const { return m_root; }

signals:
    // "選択…" was pressed.
    void chooseRequested();
    // rootURL or another value changed (the search button's state may follow).
    void edited();

private:
    void step(int delta);
    void showDateValue();
    void showDateControls();

    SearchForm& m_form;
    QLabel* m_root = nullptr;
    QPushButton* m_choose = nullptr;
    QCheckBox* m_recursive = nullptr;
    QComboBox* m_dateMode = nullptr;
    QLineEdit* m_dateValue = nullptr;
    QWidget* m_stepper = nullptr;
    QComboBox* m_dateUnit = nullptr;
    QLineEdit* m_minSize = nullptr;
    QLineEdit* m_maxSize = nullptr;
    QComboBox* m_extPreset = nullptr;
    QCheckBox* m_excludeCompressed = nullptr;
    QCheckBox* m_excludeHidden = nullptr;
};

}  // namespace tolvane::views
