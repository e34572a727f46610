#pragma once
// The progress and control object of one scan pass over the registered
// folders: which folder is being loaded, what its load is doing, and the
// stop handles of the pass and of the current folder's load. The pass
// creates one when it starts and drops it when it ends; the guidance bar,
// the name cell and a waiting compression read it.
//
// GUI thread only, construction and destruction included. Every observed
// field has its own change signal; a setter compares first and notifies
// only when the value changes. The task handles are stop sources: two
// handles are the same task when they share one stop state.

#include <QObject>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

namespace tolvane::scanning {

class ScanActivity final : public QObject {
    Q_OBJECT
public:
    using Date = std::chrono::system_clock::time_point;

    // What the current folder's load is doing: listing (`found` items
    // visited so far) or inspecting (`done` of `total` files handed to the
    // status cache).
    struct Phase {
        enum class Kind : std::uint8_t { enumerating, inspecting };
        Kind kind = Kind::enumerating;
        std::int64_t found = 0;
        std::int64_t done = 0;
        std::int64_t total = 0;

        [[nodiscard]] static Phase enumerating(std::int64_t found) { return {Kind::enumerating, found, 0, 0}; }
        [[nodiscard]] static Phase inspecting(std::int64_t done, std::int64_t total) {
            return {Kind::inspecting, 0, done, total};
        }
        friend bool operator==(const Phase&, const Phase&) = default;
    };

    explicit ScanActivity(QObject* parent = nullptr);
    ~ScanActivity() override;

    [[nodiscard]] const std::string& folderName() const;
    void setFolderName(std::string value);
    // Registered-item identifier (UUID text) of the folder being loaded.
    [[nodiscard]] const std::optional<std::string>& folderID() const;
    void setFolderID(std::optional<std::string> value);
    // Counted from 1 within the pass.
    [[nodiscard]] std::int64_t folderIndex() const;
    void setFolderIndex(std::int64_t value);
    [[nodiscard]] std::int64_t folderTotal() const;
    void setFolderTotal(std::int64_t value);
    [[nodiscard]] const Phase& phase() const;
    void setPhase(const Phase& value);
    // Wall-clock time of creation; never changes.
    [[nodiscard]] Date startedAt() const { return m_startedAt; }
    // The pass's loop.
    [[nodiscard]] const std::optional<std::stop_source>& task() const;
    void setTask(std::optional<std::stop_source> value);
    [[nodiscard]] bool wasCancelled() const;
    void setWasCancelled(bool value);
    // The current folder's load.
    [[nodiscard]] const std::optional<std::stop_source>& folderTask() const;
    void setFolderTask(std::optional<std::stop_source> value);
    [[nodiscard]] bool preemptRequested() const;
    void setPreemptRequested(bool value);

    // The user's stop: marks the pass cancelled and requests a stop of the
    // pass and of the current folder. Returns at once.
    void cancel();
    // The current folder gives way to one wanted sooner: only the folder's
    // load is stopped; the pass goes on and loads it again later.
    void requestPreempt();

signals:
    void folderNameChanged();
    void folderIDChanged();
    void folderIndexChanged();
    void folderTotalChanged();
    void phaseChanged();
    void taskChanged();
    void wasCancelledChanged();
    void folderTaskChanged();
    void preemptRequestedChanged();

private:
    void assertGuiThread() const;

    std::string m_folderName;
    std::optional<std::string> m_folderID;
    std::int64_t m_folderIndex = 0;
    std::int64_t m_folderTotal = 0;
    Phase m_phase;
    Date m_startedAt;
    std::optional<std::stop_source> m_task;
    bool m_wasCancelled = false;
    std::optional<std::stop_source> m_folderTask;
    bool m_preemptRequested = false;
};

}  // namespace tolvane::scanning
