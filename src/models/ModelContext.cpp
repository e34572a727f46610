#include "models/ModelContext.h"

#include "models/EntityTables.h"
#include "models/ModelContainer.h"
#include "support/Utf8Text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

namespace tolvane::models {

using detail::EntityTable;

namespace {

template <typename Model>
using Base = PersistentModel<Model, typename Model::FieldValues>;

template <typename Model>
Base<Model>& base(Model& object) {
    return object;
}

// SQL text is assembled only from the fixed table and column names above;
// every value goes through a bound parameter.
template <typename Model>
std::string columnList() {
    std::string text = "pk";
    for (const auto column : EntityTable<Model>::columns) {
        text += ", ";
        text += column;
    }
    return text;
}

template <typename Model>
std::string selectSql(const FetchDescriptor<Model>& descriptor) {
    using Table = EntityTable<Model>;
    std::string sql = "SELECT " + columnList<Model>() + " FROM " + std::string(Table::name);
    if (descriptor.filterField) {
        sql += " WHERE ";
        sql += Table::columns[static_cast<std::size_t>(*descriptor.filterField)];
        // One parameter carries the whole list, however long.
        sql += " IN (SELECT value FROM json_each(?1))";
    }
    const char* direction = descriptor.order == SortOrder::forward ? " ASC" : " DESC";
    sql += " ORDER BY ";
    if (descriptor.sortField) {
        sql += Table::columns[static_cast<std::size_t>(*descriptor.sortField)];
        sql += direction;
        sql += ", pk";
    } else {
        sql += "pk";
    }
    return sql;
}

template <typename Model>
std::string insertSql() {
    using Table = EntityTable<Model>;
    std::string names;
    std::string parameters;
    std::string updates;
    for (std::size_t i = 0; i < Table::columns.size(); ++i) {
        const std::string column(Table::columns[i]);
        names += (i ? ", " : "") + column;
        parameters += (i ? ", ?" : "?") + std::to_string(i + 1);
        if (column != Table::uniqueColumn) {
            updates += (updates.empty() ? "" : ", ") + column + " = excluded." + column;
        }
    }
    std::string sql = "INSERT INTO " + std::string(Table::name) + " (" + names + ") VALUES (" + parameters + ")";
    if (!Table::uniqueColumn.empty()) {
        sql += " ON CONFLICT(" + std::string(Table::uniqueColumn) + ") DO UPDATE SET " + updates;
    }
    return sql + " RETURNING pk";
}

template <typename Model>
std::string updateSql() {
    using Table = EntityTable<Model>;
    std::string sql = "UPDATE " + std::string(Table::name) + " SET ";
    for (std::size_t i = 0; i < Table::columns.size(); ++i) {
        sql += (i ? ", " : "") + std::string(Table::columns[i]) + " = ?" + std::to_string(i + 1);
    }
    return sql + " WHERE pk = ?" + std::to_string(Table::columns.size() + 1);
}

template <typename Model>
std::string deleteSql() {
    return "DELETE FROM " + std::string(EntityTable<Model>::name) + " WHERE pk = ?1";
}

std::string filterValuesJson(const std::vector<FieldValue>& values) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& value : values) {
        if (const auto* integer = std::get_if<std::int64_t>(&value)) {
            list.push_back(*integer);
        } else if (const auto* text = std::get_if<std::string>(&value)) {
            list.push_back(support::validUtf8(*text));  // stored text is valid UTF-8 too
        } else {
            list.push_back(detail::storedDate(std::get<Date>(value)));
        }
    }
    return list.dump();
}

template <typename Model>
void markChanged(StoreChange& change) {
    if constexpr (std::is_same_v<Model, RegisteredItem>) {
        change.registeredItems = true;
    } else if constexpr (std::is_same_v<Model, FileSnapshot>) {
        change.fileSnapshots = true;
    } else if constexpr (std::is_same_v<Model, CompressionLog>) {
        change.compressionLogs = true;
    } else {
        change.incompressibleFiles = true;
    }
}

}  // namespace

template <typename Model>
struct ModelContext::Tracker {
    // One object per stored row that this context has handed out.
    std::unordered_map<std::int64_t, std::shared_ptr<Model>> byRow;
    // Further objects for a row already in byRow: a saved new object whose
    // unique field matched a stored row took over that row.
    std::vector<std::shared_ptr<Model>> aliases;
    std::vector<std::shared_ptr<Model>> inserted;
    std::vector<std::shared_ptr<Model>> deleted;

    template <typename F>
    void forEachKnown(F&& f) {
        for (auto& [row, object] : byRow) {
            f(object);
        }
        for (auto& object : aliases) {
            f(object);
        }
    }
};

struct ModelContext::Trackers {
    std::tuple<Tracker<RegisteredItem>, Tracker<FileSnapshot>, Tracker<CompressionLog>, Tracker<IncompressibleFile>>
        all;
};

ModelContext::ModelContext(ModelContainer& container)
    : m_container(container), m_trackers(std::make_unique<Trackers>()) {}

ModelContext::~ModelContext() = default;

template <typename Model>
ModelContext::Tracker<Model>& ModelContext::tracker() {
    return std::get<Tracker<Model>>(m_trackers->all);
}

template <typename Model>
typename Model::FieldValues ModelContext::readFields(Statement& statement) {
    auto fields = EntityTable<Model>::read(statement, 1);
    if constexpr (std::is_same_v<Model, FileSnapshot>) {
        const int column = 1 + EntityTable<Model>::relationshipColumn;
        if (!statement.isNull(column)) {
            fields.registeredItem = registeredItemForRow(statement.intColumn(column));
        }
    }
    return fields;
}

template <typename Model>
std::shared_ptr<Model> ModelContext::adopt(std::int64_t rowId, typename Model::FieldValues fields) {
    auto object = std::make_shared<Model>(std::move(fields));
    base(*object).m_rowId = rowId;
    base(*object).m_state = Base<Model>::State::persisted;
    tracker<Model>().byRow.emplace(rowId, object);
    return object;
}

std::shared_ptr<RegisteredItem> ModelContext::registeredItemForRow(std::int64_t rowId) {
    auto& items = tracker<RegisteredItem>();
    if (const auto found = items.byRow.find(rowId); found != items.byRow.end()) {
        return found->second;
    }
    auto& statement =
        m_container.database().cached("SELECT " + columnList<RegisteredItem>() + " FROM RegisteredItem WHERE pk = ?1");
    statement.bindInt(1, rowId);
    if (!statement.step()) {
        return nullptr;
    }
    auto object = adopt<RegisteredItem>(rowId, readFields<RegisteredItem>(statement));
    statement.reset();
    return object;
}

template <typename Model>
std::vector<std::shared_ptr<Model>> ModelContext::fetch(const FetchDescriptor<Model>& descriptor) {
    if constexpr (std::is_same_v<Model, RegisteredItem>) {
        if (descriptor.filterField == RegisteredItem::Field::bookmark) {
            throw std::invalid_argument("bookmarks cannot be compared");
        }
    }
    auto& statement = m_container.database().cached(selectSql(descriptor));
    // However the loop ends, the statement lets go of its read snapshot.
    struct ResetOnExit {
        Statement& statement;
        ~ResetOnExit() { statement.reset(); }
    } resetOnExit{statement};
    if (descriptor.filterField) {
        statement.bindText(1, filterValuesJson(descriptor.filterValues));
    }
    auto& known = tracker<Model>();
    std::vector<std::shared_ptr<Model>> result;
    while (statement.step()) {
        const std::int64_t rowId = statement.intColumn(0);
        if (const auto found = known.byRow.find(rowId); found != known.byRow.end()) {
            auto& object = base(*found->second);
            if (object.m_state == Base<Model>::State::pendingDelete) {
                continue;
            }
            // Another context (or process) may have saved new values since;
            // this context's own unsaved changes win.
            if (!object.m_original) {
                object.m_fields = readFields<Model>(statement);
            }
            result.push_back(found->second);
            continue;
        }
        result.push_back(adopt<Model>(rowId, readFields<Model>(statement)));
    }
    return result;
}

template <typename Model>
void ModelContext::insert(const std::shared_ptr<Model>& object) {
    auto& state = base(*object).m_state;
    using State = typename Base<Model>::State;
    if (state == State::detached) {
        state = State::pendingInsert;
        tracker<Model>().inserted.push_back(object);
    } else if (state == State::pendingDelete) {
        throw std::logic_error("inserting an object that is pending deletion");
    }
}

template <typename Model>
void ModelContext::remove(const std::shared_ptr<Model>& object) {
    auto& state = base(*object).m_state;
    using State = typename Base<Model>::State;
    auto& known = tracker<Model>();
    if (state == State::pendingInsert) {
        std::erase(known.inserted, object);
        state = State::detached;
    } else if (state == State::persisted) {
        state = State::pendingDelete;
        known.deleted.push_back(object);
    }
}

template <typename Model>
void ModelContext::cancelRemoval(const std::shared_ptr<Model>& object) {
    auto& state = base(*object).m_state;
    using State = typename Base<Model>::State;
    if (state == State::pendingDelete) {
        std::erase(tracker<Model>().deleted, object);
        state = State::persisted;
    }
}

std::vector<std::shared_ptr<FileSnapshot>> ModelContext::snapshots(const RegisteredItem& item) {
    if (item.rowId() == 0) {
        return {};
    }
    FetchDescriptor<FileSnapshot> descriptor;
    descriptor.filterField = FileSnapshot::Field::registeredItem;
    descriptor.filterValues = {item.rowId()};
    return fetch(descriptor);
}

bool ModelContext::hasChanges() const {
    bool changes = false;
    std::apply(
        [&](auto&... trackers) {
            const auto check = [&](auto& t) {
                if (!t.inserted.empty() || !t.deleted.empty()) {
                    changes = true;
                    return;
                }
                t.forEachKnown([&](const auto& object) { changes = changes || object->hasChanges(); });
            };
            (check(trackers), ...);
        },
        m_trackers->all);
    return changes;
}

void ModelContext::rollback() {
    std::apply(
        [](auto&... trackers) {
            const auto discard = [](auto& t) {
                for (auto& object : t.inserted) {
                    base(*object).m_state = std::remove_reference_t<decltype(base(*object))>::State::detached;
                }
                for (auto& object : t.deleted) {
                    base(*object).m_state = std::remove_reference_t<decltype(base(*object))>::State::persisted;
                }
                t.inserted.clear();
                t.deleted.clear();
                t.forEachKnown([](auto& object) {
                    auto& b = base(*object);
                    if (b.m_original) {
                        b.m_fields = std::move(*b.m_original);
                        b.m_original.reset();
                    }
                });
            };
            (discard(trackers), ...);
        },
        m_trackers->all);
}

void ModelContext::save() {
    Database& db = m_container.database();
    StoreChange change;
    // Row identities given to new objects; applied only after the commit so
    // that a failed save leaves every object as it was.
    std::unordered_map<const void*, std::int64_t> newRows;

    const auto rowOfItem = [&](const std::shared_ptr<RegisteredItem>& item) -> std::optional<std::int64_t> {
        if (!item) {
            return std::nullopt;
        }
        if (item->rowId() != 0) {
            return item->rowId();
        }
        if (const auto found = newRows.find(item.get()); found != newRows.end()) {
            return found->second;
        }
        throw StoreError("save", "a snapshot refers to a registered item that is not in the store",
                         SQLITE_CONSTRAINT_FOREIGNKEY);
    };
    const auto bindAll = [&](auto& statement, const auto& object) {
        using Model = std::remove_cvref_t<decltype(*object)>;
        EntityTable<Model>::bind(statement, 1, object->values());
        if constexpr (std::is_same_v<Model, FileSnapshot>) {
            const int parameter = 1 + EntityTable<Model>::relationshipColumn;
            if (const auto row = rowOfItem(object->registeredItem())) {
                statement.bindInt(parameter, *row);
            } else {
                statement.bindNull(parameter);
            }
        }
    };

    {
        Transaction transaction(db);
        std::apply(
            [&](auto&... trackers) {
                const auto insertAll = [&](auto& t) {
                    for (const auto& object : t.inserted) {
                        using Model = std::remove_cvref_t<decltype(*object)>;
                        auto& statement = db.cached(insertSql<Model>());
                        bindAll(statement, object);
                        if (!statement.step()) {
                            throw StoreError("save", "insert returned no row", SQLITE_ERROR);
                        }
                        newRows[object.get()] = statement.intColumn(0);
                        statement.reset();
                        markChanged<Model>(change);
                    }
                };
                const auto updateAll = [&](auto& t) {
                    t.forEachKnown([&](const auto& object) {
                        using Model = std::remove_cvref_t<decltype(*object)>;
                        if (!object->hasChanges() || base(*object).m_state != Base<Model>::State::persisted) {
                            return;
                        }
                        auto& statement = db.cached(updateSql<Model>());
                        bindAll(statement, object);
                        statement.bindInt(static_cast<int>(EntityTable<Model>::columns.size()) + 1, object->rowId());
                        statement.run();
                        markChanged<Model>(change);
                    });
                };
                const auto deleteAll = [&](auto& t) {
                    for (const auto& object : t.deleted) {
                        using Model = std::remove_cvref_t<decltype(*object)>;
                        auto& statement = db.cached(deleteSql<Model>());
                        statement.bindInt(1, object->rowId());
                        statement.run();
                        markChanged<Model>(change);
                        if constexpr (std::is_same_v<Model, RegisteredItem>) {
                            change.fileSnapshots = true;  // by the cascade
                        }
                    }
                };
                // Deletes first: a path deleted and recorded again in one
                // unit of work must end up stored, not upserted and deleted.
                (deleteAll(trackers), ...);
                (insertAll(trackers), ...);
                (updateAll(trackers), ...);
            },
            m_trackers->all);
        transaction.commit();
    }

    // Committed: bring the objects in line with the store.
    std::unordered_set<const RegisteredItem*> deletedItems;
    for (const auto& item : tracker<RegisteredItem>().deleted) {
        deletedItems.insert(item.get());
    }
    std::apply(
        [&](auto&... trackers) {
            const auto apply = [&](auto& t) {
                for (const auto& object : t.deleted) {
                    auto& b = base(*object);
                    t.byRow.erase(b.m_rowId);
                    std::erase(t.aliases, object);
                    b.m_state = std::remove_reference_t<decltype(b)>::State::detached;
                    b.m_original.reset();
                }
                t.deleted.clear();
                t.forEachKnown([](auto& object) { base(*object).m_original.reset(); });
                for (const auto& object : t.inserted) {
                    auto& b = base(*object);
                    b.m_rowId = newRows.at(object.get());
                    b.m_state = std::remove_reference_t<decltype(b)>::State::persisted;
                    b.m_original.reset();
                    const auto [at, added] = t.byRow.emplace(b.m_rowId, object);
                    if (!added) {
                        // The store updated its row with this object's values.
                        if (!at->second->hasChanges()) {
                            base(*at->second).m_fields = b.m_fields;
                        }
                        t.aliases.push_back(object);
                    }
                }
                t.inserted.clear();
            };
            (apply(trackers), ...);
        },
        m_trackers->all);
    // The cascade removed the snapshots of deleted items from the store.
    if (!deletedItems.empty()) {
        auto& snapshotsKnown = tracker<FileSnapshot>();
        std::erase_if(snapshotsKnown.byRow, [&](const auto& entry) {
            if (!deletedItems.contains(entry.second->registeredItem().get())) {
                return false;
            }
            base(*entry.second).m_state = Base<FileSnapshot>::State::detached;
            return true;
        });
    }

    if (change.registeredItems || change.fileSnapshots || change.compressionLogs || change.incompressibleFiles) {
        m_container.publish(change);
    }
}

#define TOLVANE_INSTANTIATE(Model)                                                                   \
    template std::vector<std::shared_ptr<Model>> ModelContext::fetch(const FetchDescriptor<Model>&); \
    template void ModelContext::insert(const std::shared_ptr<Model>&);                               \
    template void ModelContext::remove(const std::shared_ptr<Model>&);                               \
    template void ModelContext::cancelRemoval(const std::shared_ptr<Model>&);
TOLVANE_INSTANTIATE(RegisteredItem)
TOLVANE_INSTANTIATE(FileSnapshot)
TOLVANE_INSTANTIATE(CompressionLog)
TOLVANE_INSTANTIATE(IncompressibleFile)
#undef TOLVANE_INSTANTIATE

}  // namespace tolvane::models
