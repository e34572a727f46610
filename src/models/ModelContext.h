#pragma once
// A unit of work on the store. Inserts, deletes and field changes made
// through a context stay pending until save() commits them all in one
// transaction; rollback() discards them. After a commit the container's
// observers are told what changed.
//
// A context hands out one object per stored row (its identity map) and
// keeps those objects for its lifetime, so changes made to a fetched object
// are seen by every later fetch. Fetches read committed rows (refreshing
// the values of objects without unsaved changes), leave out rows deleted in
// this context but not yet saved, and do not include objects inserted but
// not yet saved.
//
// Not thread-safe: a context lives on the thread that owns the container,
// and the container must outlive it.

#include "models/CompressionLog.h"
#include "models/FileSnapshot.h"
#include "models/IncompressibleFile.h"
#include "models/PersistentModel.h"
#include "models/RegisteredItem.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tolvane::models {

class ModelContainer;
class Statement;

// A value to compare a field with. Booleans are 0 and 1; a FileSnapshot's
// registeredItem compares as the item's rowId().
using FieldValue = std::variant<std::int64_t, std::string, Date>;

template <typename Model>
struct FetchDescriptor {
    // When set, only rows whose field value is one of `filterValues`.
    std::optional<typename Model::Field> filterField;
    std::vector<FieldValue> filterValues;
    // When set, rows in the order of this field (ties in storing order);
    // otherwise the store's own order, stable for one fetch.
    std::optional<typename Model::Field> sortField;
    SortOrder order = SortOrder::forward;
};

class ModelContext {
public:
    explicit ModelContext(ModelContainer& container);
    ModelContext(const ModelContext&) = delete;
    ModelContext& operator=(const ModelContext&) = delete;
    ~ModelContext();

    // Throws StoreError when the store cannot be read, std::invalid_argument
    // for a filter on a field that cannot be compared (a bookmark).
    template <typename Model>
    [[nodiscard]] std::vector<std::shared_ptr<Model>> fetch(const FetchDescriptor<Model>& descriptor = {});

    // Pending until save(). Inserting an object twice changes nothing.
    template <typename Model>
    void insert(const std::shared_ptr<Model>& object);

    // Deleting an object that is pending insertion just forgets it. Deleting
    // a RegisteredItem deletes its snapshots when saved.
    template <typename Model>
    void remove(const std::shared_ptr<Model>& object);

    // Takes back a pending deletion of `object` (it is fetched again and
    // stays stored); every other pending change stays. Nothing for an
    // object that is not pending deletion.
    template <typename Model>
    void cancelRemoval(const std::shared_ptr<Model>& object);

    // Commits every pending insert, change and delete in one transaction.
    // On failure throws StoreError, the store is unchanged and every change
    // stays pending (to be saved again or rolled back).
    void save();

    // Discards every pending insert, delete and field change.
    void rollback();

    [[nodiscard]] bool hasChanges() const;

    // The stored snapshots of `item` (the to-many side of the relationship).
    [[nodiscard]] std::vector<std::shared_ptr<FileSnapshot>> snapshots(const RegisteredItem& item);

private:
    struct Trackers;
    template <typename Model>
    struct Tracker;
    template <typename Model>
    Tracker<Model>& tracker();
    template <typename Model>
    std::shared_ptr<Model> adopt(std::int64_t rowId, typename Model::FieldValues fields);
    std::shared_ptr<RegisteredItem> registeredItemForRow(std::int64_t rowId);
    template <typename Model>
    typename Model::FieldValues readFields(Statement& statement);

    ModelContainer& m_container;
    std::unique_ptr<Trackers> m_trackers;
};

}  // namespace tolvane::models
