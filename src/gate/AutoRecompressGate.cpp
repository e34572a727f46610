/*
 * Decides once, before a headless run, whether it may compress. The stop list is refreshed first,
 * so that the choice between the bundled and the stored copy already sees a fresh download; then
 * CompressionGate::decide runs on a snapshot of the inputs. If it asks for a self-check, that runs
 * here, its outcome is recorded, and the decision is taken again. The final decision becomes
 * either nothing, meaning go on, or an exit status with its message.
 */
#include "gate/AutoRecompressGate.h"

#include "gate/CompressionGate.h"
#include "gate/ElapsedTime.h"
#include "gate/MakerSite.h"
#include "gate/StatusList.h"
#include "support/Log.h"

#include <fmt/format.h>

namespace tolvane::gate {

using support::cliLog;

namespace {

constexpr std::string_view productTag = "[Brisma]";
// The application's one localization: a stop's message is chosen for it.
constexpr std::string_view bundleLocalization = "ja";

}  // namespace

std::optional<int> AutoRecompressGate::evaluate() const {
    using Stream = LineWriter::Stream;
    const auto say = [&](const std::string& text, Stream stream) {
        output.writeLine(std::string(productTag) + text, stream);
    };

    // A failed or disabled fetch does not end the evaluation: the list is then chosen from the
    // bundled and stored copies.
    const StatusFetchResult fetched = fetcher.fetchAndStore(fetchTimeout);
    if (const auto* updated = std::get_if<StatusFetchResult::Updated>(&fetched.value)) {
        say(fmt::format(" 停止情報を確認しました（版 {}）", updated->serial), Stream::standardOutput);
    } else if (std::holds_alternative<StatusFetchResult::Failed>(fetched.value)) {
        say(" 停止情報を取得できなかったため、手元の版で判定します", Stream::standardError);
    } else {
        say(" 設定により、停止情報を確認していません", Stream::standardOutput);
    }

    const std::optional<StatusList> list = StatusList::select(bundledStatus, fetcher.loadStored());
    // A version text that does not parse becomes the default-constructed version, and the
    // evaluation goes on with that.
    const VersionNumber appVersion = VersionNumber::parse(key.appVersion).value_or(VersionNumber());
    if (list && list->latest && appVersion < list->latest->version) {
        say(fmt::format(" 新しいバージョン {} があります: {}", list->latest->version.description(),
                        list->latest->url.value_or(productPageURL())),
            Stream::standardOutput);
    }

    // No outcome is passed yet, so this first decision can be stopped, allowed or self-check
    // required, but not failed. A matching stop is found here, before any time goes into a
    // self-check.
    CompressionGateInput input{appVersion, osVersion, list, recordStore.hasPassed(key), std::nullopt};
    CompressionGateDecision decision = CompressionGate::decide(input);
    if (std::holds_alternative<CompressionGateDecision::SelfCheckRequired>(decision.value)) {
        say(fmt::format(" 圧縮の動作確認を始めます（最大 {} 秒）",
                        std::chrono::duration_cast<std::chrono::seconds>(selfCheckTimeLimit).count()),
            Stream::standardOutput);
        const auto start = now();
        const SelfCheckOutcome outcome = makeSelfCheck().run(selfCheckTimeLimit);
        const auto elapsed = now() - start;
        recordStore.record(outcome, key);
        say(fmt::format(" 動作確認の結果: {}（{}）", outcome.isPassed() ? "合格" : "合格せず", formatElapsed(elapsed)),
            Stream::standardOutput);
        // Read back from the store, so this must follow record(). The second decision then sees
        // both the stored pass and this run's outcome: a failure gives exit 3, and a run that
        // neither failed nor left a pass on record gives self-check required again, which ends as
        // exit 4.
        input.selfCheckPassed = recordStore.hasPassed(key);
        input.lastSelfCheckOutcome = outcome;
        decision = CompressionGate::decide(input);
    }

    int status = 0;
    if (std::holds_alternative<CompressionGateDecision::Allowed>(decision.value)) {
        return std::nullopt;
    }
    if (const auto* stopped = std::get_if<CompressionGateDecision::Stopped>(&decision.value)) {
        say(" 停止情報に該当したため、何も圧縮しませんでした。" +
                stopped->entry.localizedMessage(bundleLocalization).value_or(std::string()) + " " +
                stopped->entry.url.value_or(std::string()),
            Stream::standardError);
        status = exitStopped;
    } else if (const auto* failed = std::get_if<CompressionGateDecision::SelfCheckFailed>(&decision.value)) {
        const SelfCheckFailure& failure = failed->failure;
        if (failure.volumeOfAnotherBuild) {
            say(" " + compression::volumeOfAnotherBuildText(*failure.volumeOfAnotherBuild), Stream::standardError);
        } else {
            say(fmt::format(" この Mac で圧縮の動作確認に失敗したため、何も圧縮しませんでした。"
                            "アプリを開いて、もう一度確認してください。(sample={} step={} {})",
                            failure.sample ? rawValue(*failure.sample) : "-", rawValue(failure.step), failure.detail),
                Stream::standardError);
        }
        status = exitSelfCheckFailed;
    } else {
        // Reached when the decision is still self-check required after the run above.
        say(" 圧縮の動作確認を完了できなかったため（時間切れ、または空き容量不足）、何も圧縮しませんでした。"
            "次回の実行で再試行します。",
            Stream::standardError);
        status = exitSelfCheckIncomplete;
    }
    cliLog.notice("auto-recompress blocked by gate: exit %{public}d", status);
    return status;
}

}  // namespace tolvane::gate
