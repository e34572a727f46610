#pragma once
// The process's status cache: file path -> inspection entry, with a version
// counter that grows once per applied batch. Only the counter is observed.
// GUI thread only.
//
// This is the cache as the application shell creates it; the folder
// loading and inspection that fill it come with the scanning subsystem.

#include <QObject>

#include <cstdint>

namespace tolvane::scanning {

class FileStatusCache final : public QObject {
    Q_OBJECT
public:
    explicit FileStatusCache(QObject* parent = nullptr);

    [[nodiscard]] std::uint64_t version() const { return m_version; }
    [[nodiscard]] std::size_t entryCount() const { return m_entryCount; }

signals:
    void versionChanged(quint64 version);

private:
    std::uint64_t m_version = 0;
    std::size_t m_entryCount = 0;
};

}  // namespace tolvane::scanning
