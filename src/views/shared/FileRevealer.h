#pragma once

#include <QString>

#include <filesystem>
#include <memory>
#include <vector>

class QUrl;

namespace tolvane::views {

// "Finder で表示" and "Finder で開く" on Linux. Windows hold it through this
// interface so tests fake it and no test starts a program.
class FileRevealer {
public:
    virtual ~FileRevealer() = default;
    // Shows the files selected in the file manager.
    virtual void reveal(const std::vector<std::filesystem::path>& paths) = 0;
    // Opens each location with its default application (a folder in the file manager).
    virtual void open(const std::vector<std::filesystem::path>& paths) = 0;
};

// The file manager's org.freedesktop.FileManager1.ShowItems over the session
// bus when a service owns or can be activated for that name; otherwise each
// distinct parent folder once through QDesktopServices. When nothing shows or
// opens the files, says so in an alert (reportUnavailableAction).
[[nodiscard]] std::shared_ptr<FileRevealer> makeDesktopFileRevealer();

// "file://" + the path's bytes percent-encoded (RFC 3986 unreserved and "/"
// kept), so a name that is not UTF-8 survives byte for byte.
[[nodiscard]] QByteArray fileUri(const std::filesystem::path& path);
[[nodiscard]] QUrl fileUrl(const std::filesystem::path& path);

// The distinct parent folders of `paths`, in first-seen order.
[[nodiscard]] std::vector<std::filesystem::path> distinctParents(const std::vector<std::filesystem::path>& paths);

}  // namespace tolvane::views
