#pragma once
// Building blocks of the settings tabs' grouped forms: a section box, a
// label/value row and a caption text.

#include "views/shared/StatusColors.h"

#include <QString>

class QGroupBox;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace tolvane::views::settingsform {

// A section with an optional header, appended to `form`; its rows go into
// the returned box's vertical layout.
QGroupBox* addSection(QVBoxLayout* form, const QString& title);
[[nodiscard]] QVBoxLayout* sectionLayout(QGroupBox* section);

// Plain text in the caption font and the given tint, wrapped onto as many
// lines as it needs.
QLabel* captionLabel(const QString& text, StatusTint tint, QWidget* parent);

// A label on the leading side and its value on the trailing side; the
// value label is returned.
QLabel* addValueRow(QVBoxLayout* layout, const QString& label, const QString& value, const QString& valueName = {});

// The caption font of the windows: a little smaller than the body text.
void useCaptionFont(QWidget* widget);

}  // namespace tolvane::views::settingsform
