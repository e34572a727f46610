#pragma once
// The state of the folder registration sheet: the subfolder switch, the
// file count and the sheet's one failure line, and its two answers.
//
// The count runs on a thread of its own and starts again whenever the
// switch changes; the earlier count is stopped and its result, failure or
// cancellation is dropped (each count carries a generation). Closing the
// sheet stops the count. GUI thread only.

#include "registration/RegistrationOutcome.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <optional>
#include <span>
#include <stop_token>
#include <thread>
#include <vector>

namespace tolvane::views {

// Counts the regular files of a folder; called on a worker thread. Throws
// on failure, OperationCancelled once `stop` is requested.
using FolderCount = std::function<std::int64_t(const std::filesystem::path& folder, bool recursive, std::stop_token)>;
// Registers places now (RegistrationFlow::registerPlaces).
using PlaceRegistrar =
    std::function<std::vector<registration::RegistrationOutcome>(std::span<const registration::PlaceRequest>)>;

class FolderRegistrationModel final : public QObject {
    Q_OBJECT
public:
    // A null `count` uses FolderFileCounter.
    FolderRegistrationModel(std::filesystem::path folder, FolderCount count, PlaceRegistrar registrar,
                            QObject* parent = nullptr);
    // Stops the running count and waits for its thread.
    ~FolderRegistrationModel() override;

    [[nodiscard]] const std::filesystem::path& folderURL() const { return m_folder; }
    [[nodiscard]] bool includeSubfolders() const { return m_includeSubfolders; }
    [[nodiscard]] std::optional<std::int64_t> fileCount() const { return m_fileCount; }
    [[nodiscard]] bool isCounting() const { return m_isCounting; }
    [[nodiscard]] const QString& errorMessage() const { return m_errorMessage; }

    // The sheet is shown: the first count starts.
    void start();
    // The switch: a change stops the running count and starts a new one.
    void setIncludeSubfolders(bool include);
    // "登録": registers the folder with the switch's value. A failure stays
    // in the sheet; otherwise (registered, duplicate, nested) `finished`.
    void registerFolder();
    // "キャンセル" and every other way the sheet closes.
    void cancel();

signals:
    void changed();
    void finished();

private:
    void startCount();
    void stopCount();
    void applyCount(std::uint64_t generation, std::optional<std::int64_t> count, std::exception_ptr error);
    void reap(std::uint64_t generation);

    struct Worker {
        std::uint64_t generation = 0;
        std::jthread thread;
    };

    std::filesystem::path m_folder;
    FolderCount m_count;
    PlaceRegistrar m_registrar;
    bool m_includeSubfolders = true;
    std::optional<std::int64_t> m_fileCount;
    bool m_isCounting = false;
    QString m_errorMessage;
    bool m_errorIsCountFailure = false;
    bool m_isFinished = false;
    std::uint64_t m_generation = 0;
    std::list<Worker> m_workers;
};

}  // namespace tolvane::views
