/*
 * Holds the table of places the wizard offers and answers small questions about one entry. all()
 * builds the list afresh on each call, passing every row through make(), which joins the relative
 * path to the home folder without looking at the disk. Whether the folder exists is asked
 * separately, at the moment isFolderPresent() is called. The other functions turn fields into
 * text, and a single array serves to convert a category to its name and back.
 */
#include "views/tools/WizardPreset.h"

#include "support/HomeDirectory.h"

#include <sys/stat.h>

#include <array>

namespace tolvane::views {

namespace {

using Category = WizardPreset::Category;
using Extensions = std::optional<std::vector<std::string>>;

// Fills a preset from one table row. `id`, `title`, `relativePath` and `icon` are all text and
// stand side by side, so swapped arguments would still compile. `relativePath` must not begin with
// "/": the path operator would then drop `home` and keep that path alone.
WizardPreset make(const std::filesystem::path& home, std::string id, std::string title, std::string_view relativePath,
                  std::string icon, Category category, WizardPreset::ReductionRange reduction, Extensions extensions,
                  std::optional<int> age, std::string subtitle, std::optional<std::string> warning) {
    WizardPreset preset;
    preset.id = std::move(id);
    preset.title = std::move(title);
    preset.subtitle = std::move(subtitle);
    preset.resolvedPath = home / relativePath;
    preset.icon = std::move(icon);
    preset.category = category;
    preset.expectedReductionRange = reduction;
    preset.priorityExtensions = std::move(extensions);
    preset.recommendedMinimumAgeDays = age;
    preset.volatilityWarning = std::move(warning);
    return preset;
}

// Indexed by the enum's numeric value, so the order must be that of Category: Category::cache is 2
// and so is the position of "cache". A new category needs its name at the matching position.
constexpr std::array<std::string_view, 5> categoryNames = {"build", "archive", "cache", "download", "logs"};

}  // namespace

std::vector<WizardPreset> WizardPreset::all() {
    return all(support::homeDirectory());
}

std::vector<WizardPreset> WizardPreset::all(const std::filesystem::path& home) {
    std::vector<WizardPreset> presets;
    presets.reserve(9);
    // In each row the braced pair is the reduction range and the value after the extensions is the
    // minimum age: here 40 to 60 percent and 7 days. std::nullopt in place of the age, the
    // extensions or the warning means the preset has none.
    presets.push_back(make(
        home, "deriveddata", "Xcode DerivedData", "Library/Developer/Xcode/DerivedData", "hammer.fill", Category::build,
        {40, 60}, std::vector<std::string>{"o", "swiftmodule", "swiftdoc", "swiftsourceinfo", "framework", "dSYM"}, 7,
        "Xcode のビルド中間生成物。再生成可能。binary / dSYM が中心で圧縮効果が高い。",
        "ビルドのたびに該当ファイルは書き換わり、圧縮は剥がれます。最近触っていないモジュールに絞ると効果的。"));
    presets.push_back(make(home, "iosdevsupport", "iOS DeviceSupport", "Library/Developer/Xcode/iOS DeviceSupport",
                           "iphone", Category::archive, {50, 70},
                           std::vector<std::string>{"dylib", "framework", "dSYM"}, std::nullopt,
                           "iOS デバッグ用シンボル / 共有キャッシュ。デバイス接続時に再取得される。", std::nullopt));
    presets.push_back(make(home, "archives", "Xcode Archives", "Library/Developer/Xcode/Archives", "archivebox.fill",
                           Category::archive, {30, 50}, std::vector<std::string>{"xcarchive", "dSYM", "app"},
                           std::nullopt, "App 配信用アーカイブ。配信済みのものは安全。未配信のものは事前に確認。",
                           std::nullopt));
    presets.push_back(make(
        home, "coresimulator", "iOS Simulator", "Library/Developer/CoreSimulator", "ipad.and.iphone", Category::archive,
        {30, 50}, std::vector<std::string>{"app", "dylib", "framework"}, 7,
        "シミュレータのデバイスデータ。シミュレータ初期化で再生成可能。",
        "起動中のシミュレータで使われているファイルは書き換わり、圧縮は剥がれます。最近使っていないシミュレータに絞ると効果的。"));
    // No extensions are preferred here, yet the minimum age of 14 days is still recommended: the
    // two fields are independent.
    presets.push_back(make(
        home, "caches", "ユーザー Caches", "Library/Caches", "tray.full.fill", Category::cache, {20, 40}, std::nullopt,
        14, "アプリの再ダウンロード可能なキャッシュ。一部アプリは初回起動が遅くなる。",
        "アクティブに使っているアプリのキャッシュは頻繁に書き換わるため、圧縮効果が消えます。最近使っていないアプリのキャッシュに絞ると効果的。"));
    presets.push_back(make(
        home, "logs", "ユーザー Logs", "Library/Logs", "doc.text.fill", Category::logs, {60, 85},
        std::vector<std::string>{"log", "txt", "ips"}, 30,
        "クラッシュレポート / 過去のログ。テキストなので縮みやすいが、書き込み中のログは対象外推奨。",
        "現在書き込み中のログ（開発ツール / 常駐 daemon 等）は、追記のたびに圧縮が剥がれます。30 日以上更新がないファイルだけを対象にするのが安全です。"));
    presets.push_back(make(home, "downloads", "Downloads", "Downloads", "arrow.down.circle.fill", Category::download,
                           {5, 20}, std::vector<std::string>{"pkg", "ipa", "txt", "log", "json", "csv"}, std::nullopt,
                           "古いダウンロードの dmg / pkg / ipa など。dmg / zip は既圧縮で効果薄。", std::nullopt));
    presets.push_back(make(
        home, "iphonebackup", "iPhone / iPad バックアップ", "Library/Application Support/MobileSync/Backup",
        "iphone.gen3", Category::archive, {15, 35}, std::nullopt, 7,
        "iTunes / Finder で取得した iOS デバイスのバックアップ。一度取ると基本静的で、SQLite / plist / 各種データファイルが入っている。",
        "次のバックアップ時に同 UDID のフォルダ内が更新されると圧縮は剥がれます。新規バックアップを当面取らない予定のものに絞ると効果的。"));
    presets.push_back(
        make(home, "garageband", "GarageBand / Apple Loops", "Library/Audio/Apple Loops", "music.note",
             Category::archive, {20, 40}, std::vector<std::string>{"caf", "aif", "aiff", "wav"}, std::nullopt,
             "GarageBand 同梱のオーディオサンプル / ループ。インストール後は読み取り専用の静的データ。", std::nullopt));
    return presets;
}

std::string WizardPreset::displayPath() const {
    // The home folder is read now, whereas resolvedPath was fixed when the preset was built.
    return displayPath(support::homeDirectory().native());
}

std::string WizardPreset::displayPath(std::string_view home) const {
    return support::abbreviatingHome(resolvedPath.native(), home);
}

std::string WizardPreset::expectedReductionText() const {
    return "想定削減 " + std::to_string(expectedReductionRange.lowerBound) + "–" +
           std::to_string(expectedReductionRange.upperBound) + "%";
}

bool WizardPreset::isFolderPresent() const {
    struct stat status {};
    // stat() follows links, which is why a link to a folder counts. A failing call, whatever its
    // cause, reads as not present.
    return ::stat(resolvedPath.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string_view rawValue(WizardPreset::Category category) {
    // at() throws std::out_of_range for a number cast from outside the enum.
    return categoryNames.at(static_cast<std::size_t>(category));
}

std::optional<WizardPreset::Category> categoryFromRawValue(std::string_view text) {
    for (std::size_t i = 0; i < categoryNames.size(); ++i) {
        if (categoryNames[i] == text) {
            // The position found is the enum value, the reverse of rawValue(): "download" is at 3
            // and gives Category::download. Case counts, so "Logs" finds nothing.
            return static_cast<WizardPreset::Category>(i);
        }
    }
    return std::nullopt;
}

}  // namespace tolvane::views
