/*
 * Lets a test run a real ContentViewModel on inputs it controls and see what the model asked for.
 * The test fills in a World, calls makeModel(), and then pumps the event loop with waitFor() or
 * settle() until the effects show. The environment's callbacks read from the World and record into
 * it, and several hold its address, so it must stay in place and outlive the model. Some fields
 * are copied while the environment is built, so they have to be set before makeModel().
 */
#pragma once
// Fakes for the main window's model: registered items held by the test,
// a folder loader that publishes at once, a summary store in memory, a
// reminder scheduler that records, a gate over fixed inputs and a clock
// for the refresh scheduler that only moves when the test moves it.

#include "compression/batch/FakeCompressor.h"
#include "gate/Bytes.h"
#include "operations/FakeIdleInhibitor.h"
#include "models/RegisteredItem.h"
#include "scanning/FileStatusCache.h"
#include "views/main/CompressionGateModel.h"
#include "views/main/ContentViewModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tolvane::views::testing {

using namespace std::chrono_literals;

// The registration time is an offset from the default Date, so items given 1 and 2 keep a known
// order whenever the test runs.
inline std::shared_ptr<models::RegisteredItem> makeItem(const std::string& id, const std::string& name,
                                                        std::int64_t registeredSeconds,
                                                        const std::string& kind = "folder",
                                                        bool includeSubfolders = true) {
    models::RegisteredItemFields fields;
    fields.id = id;
    fields.kind = kind;
    fields.displayName = name;
    fields.includeSubfolders = includeSubfolders;
    fields.registeredAt = models::Date{} + std::chrono::seconds(registeredSeconds);
    return std::make_shared<models::RegisteredItem>(fields);
}

inline constexpr const char* folderA = "AAAAAAAA-0000-4000-8000-000000000001";
inline constexpr const char* folderB = "BBBBBBBB-0000-4000-8000-000000000002";

// Pumps events on the calling thread, so results queued by workers can arrive while it waits. The
// predicate is tested before the time limit, so a condition that already holds succeeds even with
// a limit of 0.
template <typename Predicate>
bool waitFor(Predicate predicate, int milliseconds = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        if (timer.elapsed() > milliseconds) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Repeats the pass because handling one event may post another. It waits for no timer or worker;
// use waitFor() for those.
inline void settle() {
    for (int i = 0; i < 30; ++i) {
        QCoreApplication::processEvents();
    }
}

// A continuous clock the test advances; sleeps fire when it passes them.
struct FakeClock {
    scanning::DerivedRefreshScheduler::Instant now{};
    // Each entry holds the absolute time at which it is due, not the duration asked for.
    std::vector<std::pair<scanning::DerivedRefreshScheduler::Instant, std::function<void()>>> sleepers;

    // With sleepers at 100 ms and 300 ms, advancing from 0 by 200 ms wakes the first and puts the
    // second back. Due sleepers are called in the order they were added, not by time.
    void advance(std::chrono::milliseconds by) {
        now += by;
        // The list is taken out first because a wake-up may ask for another sleep, and adding to
        // the vector being walked would invalidate the loop. Such a new sleep waits for the next
        // advance(), even if it is already due.
        auto due = std::move(sleepers);
        sleepers.clear();
        for (auto& [at, wake] : due) {
            if (at <= now) {
                wake();
            } else {
                sleepers.emplace_back(at, std::move(wake));
            }
        }
    }
};

// Events from the GUI thread and from workers, in the order they happened.
struct Events {
    std::mutex mutex;
    std::vector<std::string> list;
    void add(std::string event) {
        const std::lock_guard lock(mutex);
        list.push_back(std::move(event));
    }
    // Returns a copy made under the lock, so a test can compare it while workers go on adding.
    std::vector<std::string> snapshot() {
        const std::lock_guard lock(mutex);
        return list;
    }
};

// Holds both the inputs a test sets and the records it reads back. What is behind a shared pointer
// is captured by the callbacks themselves, so those callbacks do not reach it through the World.
struct World {
    scanning::FileStatusCache cache;
    std::vector<std::shared_ptr<models::RegisteredItem>> items;
    std::shared_ptr<Events> events = std::make_shared<Events>();
    std::vector<std::string> loadedFolders;
    // One entry for each reschedule: whether reminders are enabled, and the count passed along.
    std::vector<std::pair<bool, std::int64_t>> reminders;
    // Copied by environment(), so filling it after makeModel() has no effect on what the model
    // loads.
    FolderSummaries stored;
    std::shared_ptr<std::mutex> savesMutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<std::pair<FolderSummaries, std::set<std::string>>>> saves =
        std::make_shared<std::vector<std::pair<FolderSummaries, std::set<std::string>>>>();
    std::shared_ptr<operations::testing::FakeIdleInhibitor> inhibitor =
        std::make_shared<operations::testing::FakeIdleInhibitor>();
    // Set it to true beforehand to start with a self-check already on record.
    std::shared_ptr<bool> passOnRecord = std::make_shared<bool>(false);
    bool stopEverything = false;
    // Read once in environment(); if it is false, the scheduler keeps the environment's default
    // clock and sleep.
    bool fakeClock = false;
    FakeClock clock;
    // The model's wall clock. It is separate from clock.now, and FakeClock::advance() does not
    // move it.
    std::chrono::system_clock::time_point now = std::chrono::system_clock::time_point{} + 1000h;

    [[nodiscard]] std::size_t saveCount() const {
        const std::lock_guard lock(*savesMutex);
        return saves->size();
    }

    GateModelInputs gateInputs() {
        GateModelInputs in;
        in.appVersionText = "1.0.0";
        in.osVersion = gate::VersionNumber({6, 1, 0});
        in.hasPassed = [pass = passOnRecord] { return *pass; };
        in.record = [pass = passOnRecord](const gate::SelfCheckOutcome& outcome) {
            // Only a pass is remembered; a cancelled check leaves the flag as it was.
            if (outcome.isPassed()) {
                *pass = true;
            }
        };
        // The event is logged when a check is made, before its body runs. That body ends only on a
        // stop request and then reports Cancelled, so it cannot record a pass by itself.
        in.makeSelfCheck = [events = events] {
            events->add("selfCheck");
            // Runs until stopped, like a check that is still going.
            return SelfCheckRun([](std::chrono::nanoseconds, std::stop_token stop) {
                while (!stop.stop_requested()) {
                    std::this_thread::sleep_for(1ms);
                }
                return gate::SelfCheckOutcome{gate::SelfCheckOutcome::Cancelled{}};
            });
        };
        in.fetchAndStore = [](std::chrono::nanoseconds, std::stop_token) {
            return gate::StatusFetchResult{gate::StatusFetchResult::Disabled{}};
        };
        in.loadStored = [] { return std::optional<gate::Bytes>(); };
        // Copied when the inputs are built, so changing stopEverything later does not alter a gate
        // model that already exists.
        const bool stop = stopEverything;
        // The fetch reports Disabled and nothing is stored, which leaves this document as the only
        // status offered. With the flag set, its stops list holds one entry made of an id and a
        // message; otherwise the list is empty.
        in.bundled = [stop] {
            std::string json = R"({"schema":1,"serial":1,"latest":{"version":"1.0.0"},"stops":[)";
            if (stop) {
                json += R"({"id":"all","message":{"en":"stopped"}})";
            }
            json += "]}";
            return std::optional<gate::Bytes>(gate::toBytes(json));
        };
        in.productPageURL = "https://brisma.example/";
        return in;
    }

    // A run's engine that shrinks every file, the counting inhibitor and fixed memory figures.
    operations::RunServices runServices() {
        operations::RunServices runs;
        runs.makeCompressor = []() -> std::unique_ptr<compression::FileCompressing> {
            return std::make_unique<compression::testing::FakeCompressor>(
                [](const std::filesystem::path& url, compression::BatchOperationKind) {
                    // The result ignores the file and the kind of operation: 10000 bytes become
                    // 4000, so a test can count on 6000 saved per file.
                    return compression::CompressionResult{url, 10000, 4000, codec::CompressionType::lzfseRsrc};
                });
        };
        runs.inhibitor = inhibitor;
        runs.memory = {[]() -> std::optional<std::uint64_t> { return 1000; }, [] { return std::uint64_t{5000}; }};
        // The shift is done in 64 bits, since 16 << 30 is 2 to the power 34 and would overflow a
        // 32-bit int.
        runs.physicalMemory = [] { return std::uint64_t{16} << 30; };
        return runs;
    }

    ContentModelEnvironment environment() {
        ContentModelEnvironment env;
        env.cache = &cache;
        // Returns the list as it is at each call, so a test can change items and have the model
        // fetch again.
        env.fetchItems = [this] { return items; };
        env.makeGateModel = [this] { return std::make_unique<CompressionGateModel>(gateInputs()); };
        env.rescheduleReminder = [this](bool enabled, std::int64_t count) { reminders.emplace_back(enabled, count); };
        env.loadIncompressiblePaths = [events = events] {
            events->add("incompressiblePaths");
            return scanning::IncompressiblePaths{};
        };
        env.pruneLogs = [events = events](const operations::HistoryRetention&) { events->add("pruneLogs"); };
        // The load is over before this returns: rows are published first, so they are in place
        // when done() reports completion. Nothing is left running, hence the null handle.
        env.folderLoader = [this](const scanning::FolderItem& item, scanning::ScanActivity*, std::stop_token,
                                  std::function<void(scanning::FolderLoad::Outcome)> done) -> std::shared_ptr<void> {
            loadedFolders.push_back(item.id);
            publish(item.id);
            done(scanning::FolderLoad::Outcome::completed);
            return nullptr;
        };
        env.loadSummaries = [events = events, stored = stored] {
            events->add("loadSummaries");
            return stored;
        };
        env.saveSummaries = [mutex = savesMutex, saves = saves](const FolderSummaries& summaries,
                                                                const std::set<std::string>& keep) {
            const std::lock_guard lock(*mutex);
            saves->emplace_back(summaries, keep);
        };
        env.now = [this] { return now; };
        if (fakeClock) {
            env.schedulerNow = [this] { return clock.now; };
            env.schedulerSleep = [this](scanning::DerivedRefreshScheduler::Duration duration,
                                        std::function<void()> wake) {
                clock.sleepers.emplace_back(clock.now + duration, std::move(wake));
            };
        }
        env.runs = runServices();
        return env;
    }

    // What a finished load leaves behind: the folder's (here empty) rows.
    ContentViewModel* model = nullptr;
    void publish(const std::string& id) {
        // Until makeModel() has stored the pointer there is no model to publish to. That includes
        // a load started from the model's own constructor, which is recorded in loadedFolders but
        // leaves no rows.
        if (model == nullptr) {
            return;
        }
        model->scanState().setFolderChildren(id, std::make_shared<const scanning::DisplayRows>());
        model->scanState().setFolderCondition(id, scanning::ScanState::FolderCondition::complete);
    }

    // The caller owns the model. The World keeps a plain pointer that is not reset when the model
    // goes, so publish() must not be called after that; a second call here redirects it to the
    // newer model.
    std::unique_ptr<ContentViewModel> makeModel() {
        auto made = std::make_unique<ContentViewModel>(environment());
        model = made.get();
        return made;
    }
};

}  // namespace tolvane::views::testing
