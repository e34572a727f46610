#pragma once
// The opened store: one SQLite connection to "store.sqlite" in WAL mode,
// brought to the current schema, plus the list of observers told about
// every committed change.
//
// All store access happens on the thread that opened the container (the
// main thread); neither the container nor its contexts are thread-safe.

#include "models/SqliteDatabase.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

namespace tolvane::models {

class ModelContext;

// Which entities a committed save inserted, changed or deleted rows of.
struct StoreChange {
    bool registeredItems = false;
    bool fileSnapshots = false;
    bool compressionLogs = false;
    bool incompressibleFiles = false;
};

using ChangeObserver = std::function<void(const StoreChange&)>;

// Keeps an observer registered; unregisters it on destruction. May outlive
// the container.
class ChangeSubscription {
public:
    ChangeSubscription() = default;
    ChangeSubscription(ChangeSubscription&&) noexcept = default;
    ChangeSubscription& operator=(ChangeSubscription&& other) noexcept;
    ChangeSubscription(const ChangeSubscription&) = delete;
    ChangeSubscription& operator=(const ChangeSubscription&) = delete;
    ~ChangeSubscription();

private:
    friend class ModelContainer;
    struct Observers;
    ChangeSubscription(std::weak_ptr<Observers> observers, std::uint64_t key);
    void release();

    std::weak_ptr<Observers> m_observers;
    std::uint64_t m_key = 0;
};

class ModelContainer {
public:
    ModelContainer(const ModelContainer&) = delete;
    ModelContainer& operator=(const ModelContainer&) = delete;
    ~ModelContainer();

    // The context of the windows, made on first use; lives with the container.
    [[nodiscard]] ModelContext& mainContext();

    // `observer` runs after every committed save of any context on this
    // container, on the saving thread, with what changed. Observers must not
    // register or unregister observers while they run.
    [[nodiscard]] ChangeSubscription observeChanges(ChangeObserver observer);

    [[nodiscard]] Database& database() { return m_db; }
    [[nodiscard]] const std::filesystem::path& storeURL() const { return m_storeURL; }

private:
    friend std::unique_ptr<ModelContainer> makeModelContainer(const std::filesystem::path& storeURL);
    friend class ModelContext;
    ModelContainer(std::filesystem::path storeURL, Database db);
    void publish(const StoreChange& change);

    std::filesystem::path m_storeURL;
    Database m_db;
    std::shared_ptr<ChangeSubscription::Observers> m_observers;
    std::unique_ptr<ModelContext> m_mainContext;
};

// Opens the store file at `storeURL` (its folder must exist): a missing file
// is created empty at the current schema (2.0.0), a file at 1.0.0 is
// upgraded in place, a file at 2.0.0 opens unchanged. The store stays on
// this machine. Throws StoreError for anything that stops it opening.
[[nodiscard]] std::unique_ptr<ModelContainer> makeModelContainer(const std::filesystem::path& storeURL);

}  // namespace tolvane::models
