/*
 * Holds the state that decides whether compression is allowed and refreshes it from two worker
 * threads. Each worker posts a queued call back to the GUI thread, where the private setters
 * change a field and emit its signal only when the value differs. The pass flag and the stop list
 * are read back through the input functions rather than taken from the worker, so what is on
 * record stays the source. decision() is computed from the current fields on each call and is not
 * cached.
 */
#include "views/main/CompressionGateModel.h"

#include "app/ContinuousSleep.h"
#include "support/ContinuousClock.h"
#include "support/Log.h"

#include <utility>

namespace tolvane::views {

using support::selfCheckLog;

CompressionGateModel::CompressionGateModel(GateModelInputs inputs, QObject* parent)
    : QObject(parent), m_inputs(std::move(inputs)) {
    // The fields are set directly, without the setters, as nothing can be connected to the signals
    // during construction.
    m_selfCheckPassed = m_inputs.hasPassed ? m_inputs.hasPassed() : false;
    m_statusList = gate::StatusList::select(m_inputs.bundled ? m_inputs.bundled() : std::nullopt,
                                            m_inputs.loadStored ? m_inputs.loadStored() : std::nullopt);
}

CompressionGateModel::~CompressionGateModel() {
    // A model that is gone neither fetches nor self-checks: both tasks are
    // asked to stop and joined here, while the object is still whole; what
    // they posted meanwhile is discarded with the object.
    m_selfCheckTask.request_stop();
    // Both stops are requested before the first join, so the two threads wind down side by side
    // and not one after the other.
    m_statusRefreshTask.request_stop();
    if (m_selfCheckTask.joinable()) {
        m_selfCheckTask.join();
    }
    if (m_statusRefreshTask.joinable()) {
        m_statusRefreshTask.join();
    }
}

gate::CompressionGateDecision CompressionGateModel::decision() const {
    return gate::CompressionGate::decide(input());
}

gate::CompressionGateInput CompressionGateModel::input() const {
    return {appVersion(), m_inputs.osVersion, m_statusList, m_selfCheckPassed, m_lastOutcome};
}

gate::VersionNumber CompressionGateModel::appVersion() const {
    return gate::VersionNumber::parse(m_inputs.appVersionText).value_or(gate::VersionNumber());
}

std::optional<GuidanceUpdate> CompressionGateModel::availableUpdate() const {
    if (!m_statusList || !m_statusList->latest) {
        return std::nullopt;
    }
    // Parsed here again because appVersion() turns unreadable text into a default version, which
    // could pass for an old one and raise a false notice. With 1.2 running and 1.3 as the latest
    // there is a notice; with equal versions there is none.
    const auto parsed = gate::VersionNumber::parse(m_inputs.appVersionText);
    if (!parsed) {
        return std::nullopt;
    }
    const auto& latest = *m_statusList->latest;
    if (*parsed < latest.version) {
        return GuidanceUpdate{latest.version, latest.url.value_or(m_inputs.productPageURL)};
    }
    return std::nullopt;
}

void CompressionGateModel::runSelfCheck() {
    if (m_isSelfCheckRunning) {
        return;
    }
    setSelfCheckRunning(true);
    SelfCheckRun run = m_inputs.makeSelfCheck ? m_inputs.makeSelfCheck() : SelfCheckRun();
    const auto limit = m_inputs.selfCheckTimeLimit;
    // Numbers this run, so that a queued outcome from an earlier one is recognised and dropped.
    const auto generation = ++m_selfCheckGeneration;
    if (m_selfCheckTask.joinable()) {
        m_selfCheckTask.join();  // an earlier run that already delivered its outcome
    }
    m_selfCheckTask = std::jthread([this, run = std::move(run), limit, generation](std::stop_token stop) {
        // Without a run function this value is still delivered, so apply() clears the running flag
        // and a later request can start.
        gate::SelfCheckOutcome outcome{gate::SelfCheckOutcome::Cancelled{}};
        if (run) {
            outcome = run(limit, stop);
        }
        // Only the outcome crosses to the GUI thread. The destructor joins
        // this thread before the object goes, so `this` is valid here.
        QMetaObject::invokeMethod(
            this,
            [this, outcome = std::move(outcome), generation] {
                if (generation != m_selfCheckGeneration || !m_isSelfCheckRunning) {
                    return;
                }
                apply(outcome);
            },
            Qt::QueuedConnection);
    });
    emit selfCheckTaskChanged();
}

void CompressionGateModel::cancelSelfCheck() {
    // The running flag stays set until the outcome has been applied, so runSelfCheck() does
    // nothing in the meantime.
    m_selfCheckTask.request_stop();
}

void CompressionGateModel::apply(const gate::SelfCheckOutcome& outcome) {
    if (m_inputs.record) {
        // Recording comes first because the pass lookup below must already see this outcome.
        m_inputs.record(outcome);
    }
    setLastOutcome(outcome);
    setSelfCheckPassed(m_inputs.hasPassed ? m_inputs.hasPassed() : false);
    setSelfCheckRunning(false);
    if (m_selfCheckTask.joinable()) {
        // The worker posted its outcome as its last act; joining only waits
        // for it to return.
        m_selfCheckTask.request_stop();
        m_selfCheckTask.join();
        // An empty thread makes hasSelfCheckTask() false before the signal tells listeners to
        // look.
        m_selfCheckTask = std::jthread();
        emit selfCheckTaskChanged();
    }
    selfCheckLog.notice("self-check outcome applied: passed=%{bool,public}d", m_selfCheckPassed);
}

void CompressionGateModel::startStatusRefresh() {
    // The loop ends only when a stop is requested, which the destructor alone does, so the thread
    // stays joinable and a second call has no effect.
    if (m_statusRefreshTask.joinable()) {
        return;
    }
    auto fetch = m_inputs.fetchAndStore;  // the loop's own copy
    const auto timeout = m_inputs.fetchTimeout;
    const auto interval = m_inputs.refreshInterval;
    m_statusRefreshTask = std::jthread([this, fetch = std::move(fetch), timeout, interval](std::stop_token stop) {
        while (!stop.stop_requested()) {
            if (fetch) {
                const gate::StatusFetchResult result = fetch(timeout, stop);
                // Other results post nothing and leave the list in force as it is; the next
                // attempt comes after the usual interval.
                if (std::holds_alternative<gate::StatusFetchResult::Updated>(result.value) && !stop.stop_requested()) {
                    QMetaObject::invokeMethod(
                        this, [this] { reselectStatusList(); }, Qt::QueuedConnection);
                }
            }
            // The pause counts suspended time; an interrupted pause is
            // ignored and the loop condition decides.
            (void)app::sleepUntil(support::ContinuousClock::now() + interval, stop);
        }
    });
    emit statusRefreshTaskChanged();
}

void CompressionGateModel::reselectStatusList() {
    // The same selection as in the constructor, made on the GUI thread; the worker never touches
    // the list itself.
    setStatusList(gate::StatusList::select(m_inputs.bundled ? m_inputs.bundled() : std::nullopt,
                                           m_inputs.loadStored ? m_inputs.loadStored() : std::nullopt));
}

void CompressionGateModel::setStatusList(std::optional<gate::StatusList> list) {
    if (list == m_statusList) {
        return;
    }
    m_statusList = std::move(list);
    emit statusListChanged();
}

void CompressionGateModel::setSelfCheckPassed(bool passed) {
    if (passed == m_selfCheckPassed) {
        return;
    }
    m_selfCheckPassed = passed;
    emit selfCheckPassedChanged();
}

void CompressionGateModel::setLastOutcome(const gate::SelfCheckOutcome& outcome) {
    // An empty optional equals no outcome, so the first one is always announced.
    if (m_lastOutcome == outcome) {
        return;
    }
    m_lastOutcome = outcome;
    emit lastSelfCheckOutcomeChanged();
}

void CompressionGateModel::setSelfCheckRunning(bool running) {
    if (running == m_isSelfCheckRunning) {
        return;
    }
    m_isSelfCheckRunning = running;
    emit isSelfCheckRunningChanged();
}

}  // namespace tolvane::views
