#include "models/ModelContainer.h"

#include "models/ModelContext.h"
#include "models/Schema.h"

#include <vector>

namespace tolvane::models {

struct ChangeSubscription::Observers {
    std::uint64_t nextKey = 1;
    std::map<std::uint64_t, ChangeObserver> byKey;  // in registration order
};

ChangeSubscription::ChangeSubscription(std::weak_ptr<Observers> observers, std::uint64_t key)
    : m_observers(std::move(observers)), m_key(key) {}

ChangeSubscription& ChangeSubscription::operator=(ChangeSubscription&& other) noexcept {
    if (this != &other) {
        release();
        m_observers = std::move(other.m_observers);
        m_key = std::exchange(other.m_key, 0);
    }
    return *this;
}

ChangeSubscription::~ChangeSubscription() {
    release();
}

void ChangeSubscription::release() {
    if (auto observers = m_observers.lock()) {
        observers->byKey.erase(m_key);
    }
    m_observers.reset();
}

ModelContainer::ModelContainer(std::filesystem::path storeURL, Database db)
    : m_storeURL(std::move(storeURL)),
      m_db(std::move(db)),
      m_observers(std::make_shared<ChangeSubscription::Observers>()) {}

ModelContainer::~ModelContainer() = default;

ModelContext& ModelContainer::mainContext() {
    if (!m_mainContext) {
        m_mainContext = std::make_unique<ModelContext>(*this);
    }
    return *m_mainContext;
}

ChangeSubscription ModelContainer::observeChanges(ChangeObserver observer) {
    const std::uint64_t key = m_observers->nextKey++;
    m_observers->byKey.emplace(key, std::move(observer));
    return ChangeSubscription(m_observers, key);
}

void ModelContainer::publish(const StoreChange& change) {
    for (const auto& [key, observer] : m_observers->byKey) {
        observer(change);
    }
}

std::unique_ptr<ModelContainer> makeModelContainer(const std::filesystem::path& storeURL) {
    Database db(storeURL);
    // WAL lets readers of other processes (a headless run beside the
    // windows) go on while one writer commits.
    db.execute("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;");
    migrateToCurrentSchema(db);
    return std::unique_ptr<ModelContainer>(new ModelContainer(storeURL, std::move(db)));
}

}  // namespace tolvane::models
