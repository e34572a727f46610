/*
 * Counts files on worker threads and turns the results into sheet state on the model's own thread.
 * Each new count asks the earlier ones to stop, takes the next generation number and posts its
 * result as a queued call to applyCount(), which keeps it only while that generation is the
 * newest. Workers use captured copies, and `this` merely as the target of the posted call, so the
 * members need no lock. Once m_isFinished is set, no count starts and no result is applied.
 */
#include "views/main/FolderRegistrationModel.h"

#include "registration/Errors.h"
#include "registration/FolderFileCounter.h"
#include "views/main/RegistrationTexts.h"

#include <QMetaObject>

namespace tolvane::views {

using registration::ItemKind;
using registration::PlaceRequest;
using registration::RegistrationFailed;

FolderRegistrationModel::FolderRegistrationModel(std::filesystem::path folder, FolderCount count,
                                                 PlaceRegistrar registrar, QObject* parent)
    : QObject(parent), m_folder(std::move(folder)), m_count(std::move(count)), m_registrar(std::move(registrar)) {
    if (!m_count) {
        m_count = [](const std::filesystem::path& path, bool recursive, std::stop_token stop) {
            return registration::FolderFileCounter().count(path, recursive, std::move(stop));
        };
    }
}

FolderRegistrationModel::~FolderRegistrationModel() {
    // All workers are asked to stop before the first join, so they wind down together; clear()
    // alone would stop and join them one after another.
    for (Worker& worker : m_workers) {
        worker.thread.request_stop();
    }
    m_workers.clear();  // joins; the counts end at their next entry
}

void FolderRegistrationModel::start() {
    // Generation 0 means that no count has begun, so repeated calls, or one after the switch has
    // already started a count, do nothing.
    if (m_generation == 0 && !m_isFinished) {
        startCount();
    }
}

void FolderRegistrationModel::setIncludeSubfolders(bool include) {
    if (include == m_includeSubfolders) {
        return;
    }
    m_includeSubfolders = include;
    emit changed();
    if (!m_isFinished) {
        startCount();
    }
}

void FolderRegistrationModel::startCount() {
    // Only requests the stop: an earlier worker stays in the list until its own result arrives.
    // After two quick switch changes generations 1 and 2 are merely reaped and 3 is applied.
    stopCount();
    const std::uint64_t generation = ++m_generation;
    const bool recursive = m_includeSubfolders;
    Worker& worker = m_workers.emplace_back();
    worker.generation = generation;
    worker.thread = std::jthread([this, generation, recursive, folder = m_folder,
                                  count = m_count](std::stop_token stop) {
        std::optional<std::int64_t> result;
        std::exception_ptr error;
        // An exception leaving a thread's function would end the program, so it travels to the
        // model's thread as a pointer.
        try {
            result = count(folder, recursive, stop);
        } catch (...) {
            error = std::current_exception();
        }
        // The model outlives this thread (its destructor joins), so `this`
        // is a valid context; a result posted after that is discarded by Qt.
        QMetaObject::invokeMethod(
            this, [this, generation, result, error] { applyCount(generation, result, error); }, Qt::QueuedConnection);
    });
    if (!m_isCounting) {
        m_isCounting = true;
        emit changed();
    }
}

void FolderRegistrationModel::stopCount() {
    for (Worker& worker : m_workers) {
        worker.thread.request_stop();
    }
}

void FolderRegistrationModel::reap(std::uint64_t generation) {
    // The worker's last act was to post its result, so it ends at once.
    m_workers.remove_if([generation](const Worker& worker) { return worker.generation == generation; });
}

void FolderRegistrationModel::applyCount(std::uint64_t generation, std::optional<std::int64_t> count,
                                         std::exception_ptr error) {
    // Comes before the generation check so that outdated workers leave the list too.
    reap(generation);
    if (generation != m_generation || m_isFinished) {
        return;  // a count stopped by the switch or the closing reports nothing
    }
    if (count) {
        m_fileCount = count;
        // A successful count clears only a count failure; a registration failure stays in view.
        if (m_errorIsCountFailure) {
            m_errorMessage.clear();
            m_errorIsCountFailure = false;
        }
    } else {
        m_fileCount.reset();
        m_errorMessage = countFailedText(error);
        m_errorIsCountFailure = true;
    }
    m_isCounting = false;
    emit changed();
}

void FolderRegistrationModel::registerFolder() {
    if (m_isFinished) {
        return;
    }
    const PlaceRequest request{m_folder, ItemKind::folder, m_includeSubfolders};
    // A null registrar gives an empty list, which ends the sheet just as an outcome other than a
    // failure does.
    const auto outcomes =
        m_registrar ? m_registrar(std::span(&request, 1)) : std::vector<registration::RegistrationOutcome>{};
    if (!outcomes.empty()) {
        if (const auto* failed = std::get_if<RegistrationFailed>(&outcomes.front())) {
            m_errorMessage = folderRegistrationFailedText(failed->error);
            m_errorIsCountFailure = false;
            emit changed();
            return;
        }
    }
    cancel();
}

void FolderRegistrationModel::cancel() {
    if (m_isFinished) {
        return;
    }
    // Set before any signal goes out, so a listener that calls back into cancel() returns at once
    // and `finished` is emitted a single time.
    m_isFinished = true;
    stopCount();
    if (m_isCounting) {
        m_isCounting = false;
        emit changed();
    }
    emit finished();
}

}  // namespace tolvane::views
