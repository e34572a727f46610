/*
 * Builds the texts the command line prints: the usage text and the version line. The usage text is
 * assembled from a table of lines around a program path, either the caller's or the one the
 * running process reports for itself, and the latter form is cached. The version line takes its
 * two values from an InfoDictionary, by default the one filled from build-time macros, and falls
 * back per key.
 */
#include "app/CommandLineText.h"

#include "app/BuildInfo.h"

#include <filesystem>
#include <string_view>
#include <system_error>

namespace tolvane::app {

namespace {

constexpr std::string_view kProductName = "Brisma";
constexpr std::string_view kCommand = "brisma";
constexpr std::string_view kFormerCommand = "tolvane";
// The data directory on the user's Brisma volume, as the README sets it up.
constexpr std::string_view kDataHomeOnVolume = "XDG_DATA_HOME=~/Brisma/.brisma-data";

// Where the running program lies, so the cron example names the copy the
// user installed (any prefix); the configured place if that is unknown.
std::string runningProgramPath() {
    // The overload with an error code does not throw, so help can still be printed where /proc is
    // not available.
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error || program.empty() ? std::string(TOLVANE_INSTALLED_BINARY) : program.string();
}

std::string buildHelpText(std::string_view program) {
    const std::string product(kProductName);
    const std::string command(kCommand);
    // The descriptions of the four command examples start in one column
    // whatever the command's length: the padding follows the option.
    const std::string lines[] = {
        product + " — macOS の透過圧縮 (decmpfs) を扱う GUI アプリ",
        "",
        "使い方:",
        "  " + command + "                    通常 GUI を起動",
        "  " + command + " --auto-recompress  登録済み項目を一括再圧縮して終了",
        "  " + command + " --help             この使い方を表示",
        "  " + command + " --version          バージョン情報を表示",
        "",
        "cron / launchd で定期実行する例:",
        "  0 3 * * 0 " + std::string(kDataHomeOnVolume) + " " + std::string(program) + " --auto-recompress",
        "  （毎週日曜 3:00 に登録済み項目を再圧縮）",
        "",
        "名前の変更について:",
        "  v1.0.0 でアプリ名が Tolvane から " + product + " に変わりました。",
        "  cron などに `" + std::string(kFormerCommand) + "` と書いている場合は、",
        "  `" + command + "` に書き換えてください。",
        "",
        "詳細:",
        "  --auto-recompress",
        "    登録済みファイル / フォルダを順次走査し、未圧縮かつサイズ条件を満たす",
        "    ファイルを LZFSE で圧縮します。完了するとアプリは自動終了します。",
        "    2 GB（decmpfs 形式の上限）を超えるファイルは自動的にスキップされます。",
        "",
        "    編集中ファイル保護:",
        "      直近 30 分以内に更新されたファイルはバックグラウンド圧縮の対象から",
        "      自動的に外します。これは「アプリでファイルを開いて編集中」のケースで",
        "      ユーザーの未保存変更が巻き戻されるのを防ぐためです(一般的なアプリは",
        "      flock を使わないため、修正時刻ベースで保守的にガードしています)。",
        "      長時間開いて時々保存するワークフローでも、保存後 30 分間は触らない",
        "      安全マージンを取っています。",
        "",
        "    新規圧縮の判定:",
        "      GUI と同じく、停止情報に該当した場合や、この Mac で圧縮の動作確認に",
        "      合格していない場合は、何も圧縮せず、stderr に理由を出して終了します。",
        "      動作確認がまだなら、圧縮の前に実行します（最大 30 秒）。",
        "",
        "終了コード:",
        "  0  正常完了",
        "  1  致命的失敗",
        "  2  停止情報に該当したため、何も圧縮しなかった",
        "  3  圧縮の動作確認に失敗したため、何も圧縮しなかった",
        "  4  動作確認を完了できなかった（時間切れ、空き容量不足）ため、何も圧縮しなかった。次回の実行で再試行",
    };
    std::string text;
    // Each entry gets its line feed here, the last one included, and an empty entry becomes a
    // blank line. Entries therefore must not carry their own.
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

// Takes `fallback` by value so that either return hands out an independent string.
std::string textValue(const InfoDictionary& info, const std::string& key, std::string fallback) {
    const auto it = info.find(key);
    if (it == info.end()) {
        return fallback;
    }
    // get_if gives null when the variant holds the integer alternative, so a number is not
    // converted: a value of 7 yields the fallback, not "7".
    const auto* text = std::get_if<std::string>(&it->second);
    return text ? *text : fallback;
}

}  // namespace

const InfoDictionary& buildInfo() {
    // Both values are wrapped as std::string because textValue() accepts only that alternative;
    // stored as integers they would show as the fallbacks.
    static const InfoDictionary info{
        {"CFBundleShortVersionString", std::string(TOLVANE_SHORT_VERSION)},
        {"CFBundleVersion", std::string(TOLVANE_BUILD_NUMBER)},
    };
    return info;
}

const std::string& CommandLineHelp::text() {
    // The path is read on the first call and kept, so later calls return the same text by
    // reference.
    static const std::string text = buildHelpText(runningProgramPath());
    return text;
}

std::string CommandLineHelp::text(std::string_view program) {
    return buildHelpText(program);
}

std::string CommandLineVersion::text(const InfoDictionary& info) {
    // Each key falls back by itself; an empty dictionary gives "Brisma 0.0.0 (build 0)".
    return "Brisma " + textValue(info, "CFBundleShortVersionString", "0.0.0") + " (build " +
           textValue(info, "CFBundleVersion", "0") + ")\n";
}

}  // namespace tolvane::app
