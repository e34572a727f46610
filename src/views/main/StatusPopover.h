#pragma once
// The small window under a status cell that explains a failed inspection or
// a file whose data lives in the cloud: symbol and title, the message
// (plain, selectable), "Finder で確認", "再試行" for failures, "閉じる".
// A Qt::Popup: any click outside or Escape closes it.

#include "views/main/CellContents.h"

#include <QFrame>

#include <filesystem>
#include <functional>
#include <memory>

namespace tolvane::views {

class FileRevealer;

class StatusPopover final : public QFrame {
    Q_OBJECT
public:
    StatusPopover(const StatusDetail& detail, std::filesystem::path file, std::shared_ptr<FileRevealer> revealer,
                  std::function<void()> onRetry, QWidget* parent = nullptr);

    // Shows the popover below `cell` (global coordinates), deleted on close.
    void showBelow(const QRect& cell);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace tolvane::views
