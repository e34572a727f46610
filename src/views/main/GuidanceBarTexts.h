#pragma once
// What the guidance bar shows for a guidance: tint, indicator, texts,
// buttons; the elapsed time of a scan; and the answers of "すべて圧縮"
// (its confirmation title, or why it cannot be used now).

#include "views/main/Guidance.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::views {

enum class GuidanceTint { red, orange, secondary };
enum class GuidanceIndicator { determinate, indeterminate, symbol };

struct GuidanceButton {
    enum class Action {
        openStopPage,
        cancelSelfCheck,
        toggleDetail,
        runSelfCheck,
        openWizard,
        cancelScan,
        confirmCompressAll,
        addLocation
    };
    QString title;
    Action action = Action::openStopPage;
    bool prominent = false;
    bool linkStyle = false;
    QString help;
    bool operator==(const GuidanceButton&) const = default;
};

struct GuidanceLook {
    GuidanceTint tint = GuidanceTint::secondary;
    GuidanceIndicator indicator = GuidanceIndicator::symbol;
    QString symbol;          // for the symbol indicator
    std::int64_t done = 0;   // for the determinate indicator
    std::int64_t total = 1;  // at least 1
    QString title;           // outside text (a stop message) included: plain
    std::optional<QString> detail;
    std::optional<QString> technicalDetail;  // selfCheckFailed only, shown on request
    std::optional<QString> updateLink;       // "新しいバージョン … があります"
    std::string updateURL;
    std::string stopURL;  // "最新版を確認": the entry's page, else the product page
    bool showsElapsed = false;
    std::vector<GuidanceButton> buttons;
    bool operator==(const GuidanceLook&) const = default;
};

// `productPage` stands in for a stop entry without a page of its own.
[[nodiscard]] GuidanceLook guidanceLook(const Guidance& guidance, const std::string& productPage);

// "経過 59 秒", "経過 1 分 0 秒", "経過 62 分 5 秒"; negative counts as 0.
[[nodiscard]] QString elapsedText(std::int64_t seconds);
// The scan's detail line: progress, folder position, previous totals.
[[nodiscard]] QString scanLine(const GuidanceScanProgress& progress,
                               const std::optional<GuidancePreviousTotals>& previous);
// Why "すべて圧縮" from the menu cannot be used in this state; nothing when it can.
[[nodiscard]] std::optional<QString> compressAllUnavailableReason(const GuidanceState& state);
[[nodiscard]] QString compressAllConfirmationTitle(const GuidanceState& state);

inline constexpr const char* compressAllUnavailableTitle = "いまは「すべて圧縮」を使えません";
inline constexpr const char* compressAllConfirmationMessage =
    "完了まで時間がかかる場合があります。途中でキャンセルしても、それまでに圧縮したファイルはそのまま残ります。";

}  // namespace tolvane::views
