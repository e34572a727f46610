#pragma once
// The part every stored model shares: its row identity and the bookkeeping
// that lets a ModelContext save or discard field changes.

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

namespace tolvane::models {

using Date = std::chrono::system_clock::time_point;

class ModelContext;

enum class SortOrder { forward, reverse };

// `Derived` is the model class, `Fields` its plain field record.
//
// Two model objects are equal exactly when they stand for the same stored
// row (or are the same object, before the row exists); field values play no
// part. A context hands out one object per row, so `std::shared_ptr`
// identity agrees with this equality within a context.
template <typename Derived, typename Fields>
class PersistentModel {
public:
    using FieldValues = Fields;

    // The store's identity of the row; 0 until the object is saved.
    [[nodiscard]] std::int64_t rowId() const { return m_rowId; }
    // True while a field was set since the last save (or discard).
    [[nodiscard]] bool hasChanges() const { return m_original.has_value(); }
    [[nodiscard]] const Fields& values() const { return m_fields; }

    friend bool operator==(const Derived& a, const Derived& b) {
        const PersistentModel& left = a;
        const PersistentModel& right = b;
        return &left == &right || (left.m_rowId != 0 && left.m_rowId == right.m_rowId);
    }

protected:
    explicit PersistentModel(Fields fields) : m_fields(std::move(fields)) {}

    // For constructors: the values before the object has any history.
    Fields& initialValues() { return m_fields; }

    // For setters: remembers the saved values before the first change.
    template <typename T, typename V>
    void set(T Fields::*field, V&& value) {
        if (!m_original) {
            m_original = m_fields;
        }
        m_fields.*field = std::forward<V>(value);
    }

private:
    friend class ModelContext;
    enum class State { detached, pendingInsert, persisted, pendingDelete };

    Fields m_fields;
    std::optional<Fields> m_original;
    std::int64_t m_rowId = 0;
    State m_state = State::detached;
};

}  // namespace tolvane::models
