#pragma once
// The gate as the main window sees it: the stop list in force, whether a
// self-check pass is on record, how the last self-check ended, whether one
// is running; it runs the self-check on request (120-second limit) and keeps
// the stop list fresh (a fetch when the refresh starts, then one every 24
// hours of real time, suspended time included).
//
// GUI thread only. The self-check and the refresh loop run on threads of
// their own and hand their results back as values through queued calls; a
// model that goes away stops both and joins them, so a result that arrives
// afterwards is never applied.

#include "gate/Bytes.h"
#include "gate/CompressionGate.h"
#include "gate/SelfCheckOutcome.h"
#include "gate/StatusFetchResult.h"
#include "gate/StatusList.h"
#include "gate/VersionNumber.h"
#include "views/main/GuidanceUpdate.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace tolvane::views {

// Runs one self-check within `timeLimit`; a stop request ends it with the
// outcome `cancelled`. Called on a worker thread.
using SelfCheckRun = std::function<gate::SelfCheckOutcome(std::chrono::nanoseconds timeLimit, std::stop_token)>;

// The model's inputs. The functions other than `fetchAndStore` and the runs
// that `makeSelfCheck` returns are called on the GUI thread.
struct GateModelInputs {
    std::string appVersionText;                                 // the short version of the self-check key
    gate::VersionNumber osVersion;                              // major, minor, patch of the running OS
    std::function<bool()> hasPassed;                            // pass lookup for the key
    std::function<void(const gate::SelfCheckOutcome&)> record;  // records an outcome for the key
    std::function<SelfCheckRun()> makeSelfCheck;
    // Fetches and stores the stop list; must be safe to call from a worker.
    std::function<gate::StatusFetchResult(std::chrono::nanoseconds timeout, std::stop_token)> fetchAndStore;
    std::function<std::optional<gate::Bytes>()> loadStored;
    std::function<std::optional<gate::Bytes>()> bundled;
    std::string productPageURL;
    std::chrono::nanoseconds selfCheckTimeLimit = std::chrono::seconds(120);
    std::chrono::nanoseconds fetchTimeout = std::chrono::seconds(10);
    std::chrono::nanoseconds refreshInterval = std::chrono::seconds(86400);
};

class CompressionGateModel final : public QObject {
    Q_OBJECT
public:
    explicit CompressionGateModel(GateModelInputs inputs, QObject* parent = nullptr);
    ~CompressionGateModel() override;

    [[nodiscard]] const std::optional<gate::StatusList>& statusList() const { return m_statusList; }
    [[nodiscard]] bool selfCheckPassed() const { return m_selfCheckPassed; }
    [[nodiscard]] const std::optional<gate::SelfCheckOutcome>& lastSelfCheckOutcome() const { return m_lastOutcome; }
    [[nodiscard]] bool isSelfCheckRunning() const { return m_isSelfCheckRunning; }
    [[nodiscard]] bool hasSelfCheckTask() const { return m_selfCheckTask.joinable(); }
    [[nodiscard]] bool hasStatusRefreshTask() const { return m_statusRefreshTask.joinable(); }

    // The gate's rule over the current inputs.
    [[nodiscard]] gate::CompressionGateDecision decision() const;
    [[nodiscard]] gate::CompressionGateInput input() const;
    // The application version of the key (empty when it does not parse).
    [[nodiscard]] gate::VersionNumber appVersion() const;
    // The newer-version notice, or nothing.
    [[nodiscard]] std::optional<GuidanceUpdate> availableUpdate() const;

    // Starts a self-check unless one is running; returns at once.
    void runSelfCheck();
    // Asks the running self-check to stop; its outcome (`cancelled`) is applied as usual.
    void cancelSelfCheck();
    // Starts the refresh loop unless it was started before; returns at once.
    void startStatusRefresh();
    // The last step of a self-check: records, then updates the fields.
    void apply(const gate::SelfCheckOutcome& outcome);

signals:
    void statusListChanged();
    void selfCheckPassedChanged();
    void lastSelfCheckOutcomeChanged();
    void isSelfCheckRunningChanged();
    void selfCheckTaskChanged();
    void statusRefreshTaskChanged();

private:
    void setStatusList(std::optional<gate::StatusList> list);
    void setSelfCheckPassed(bool passed);
    void setLastOutcome(const gate::SelfCheckOutcome& outcome);
    void setSelfCheckRunning(bool running);
    void reselectStatusList();

    GateModelInputs m_inputs;
    std::optional<gate::StatusList> m_statusList;
    bool m_selfCheckPassed = false;
    std::optional<gate::SelfCheckOutcome> m_lastOutcome;
    bool m_isSelfCheckRunning = false;
    std::jthread m_selfCheckTask;
    std::jthread m_statusRefreshTask;
    std::uint64_t m_selfCheckGeneration = 0;
};

}  // namespace tolvane::views
