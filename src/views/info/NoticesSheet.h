#pragma once
// The licence notices in a window-modal dialog over the About sheet: the
// text read off the GUI thread, shown as typed, copied whole on request.
// "コピー" works from the start and copies whatever is shown.

#include "views/info/NoticesText.h"

#include <QDialog>

#include <functional>
#include <thread>

class QPlainTextEdit;
class QPushButton;

namespace tolvane::views {

struct NoticesEnvironment {
    NoticesLookup lookup = bundledNotices;
    // Puts text on the clipboard; the system clipboard when not set.
    std::function<void(const QString&)> copyToClipboard;
};

class NoticesSheet final : public QDialog {
    Q_OBJECT
public:
    explicit NoticesSheet(NoticesEnvironment environment, QWidget* parent);
    ~NoticesSheet() override;

    [[nodiscard]] QString content() const;
    [[nodiscard]] QPlainTextEdit* textView() const { return m_text; }
    [[nodiscard]] QPushButton* copyButton() const { return m_copy; }

    void copyAll();

signals:
    void loaded();

private:
    NoticesEnvironment m_environment;
    QPlainTextEdit* m_text = nullptr;
    QPushButton* m_copy = nullptr;
    QObject* m_receiver = nullptr;
    std::jthread m_loader;
};

}  // namespace tolvane::views
