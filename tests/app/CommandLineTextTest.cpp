/*
 * Checks the text the program prints for help and version, first as strings from CommandLineHelp
 * and CommandLineVersion, then as real output of the built program. The string tests cut the text
 * into lines and compare them by index, so a line added or removed in the help shifts the numbers
 * used here. The last test starts the program through a shell in an empty home and expects the
 * same strings back, with nothing written to disk.
 */
#include "app/CommandLineText.h"
#include "support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <sys/wait.h>

using namespace tolvane::app;

namespace {

// A final line feed adds no empty element: "a\n" gives one line, and so does "a". The line count
// alone therefore can't tell whether the text ends with a line feed.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        out.push_back(line);
    }
    return out;
}

struct ProcessResult {
    int status;
    std::string output;
};

// The shell runs the command, and only its standard output is collected. A status of -1 means that
// the pipe could not be opened or that the shell did not exit normally, for instance after a
// signal.
ProcessResult run(const std::string& commandLine) {
    ProcessResult result{-1, {}};
    FILE* pipe = ::popen(commandLine.c_str(), "r");
    if (!pipe) {
        return result;
    }
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        result.output.append(buffer.data(), n);
    }
    const int raw = ::pclose(pipe);
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return result;
}

}  // namespace

TEST(CommandLineHelp, IsFortyTwoLinesEndingWithOneLineFeed) {
    const std::string& text = CommandLineHelp::text();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_NE(text.substr(text.size() - 2), "\n\n");
    const auto all = lines(text);
    ASSERT_EQ(all.size(), 42u);
    EXPECT_EQ(all[0], "Brisma — macOS の透過圧縮 (decmpfs) を扱う GUI アプリ");
    EXPECT_EQ(all[2], "使い方:");
    EXPECT_EQ(all[13], "  v1.0.0 でアプリ名が Tolvane から Brisma に変わりました。");
    EXPECT_EQ(all[15], "  `brisma` に書き換えてください。");
    EXPECT_EQ(all[26], "      ユーザーの未保存変更が巻き戻されるのを防ぐためです(一般的なアプリは");
    EXPECT_EQ(all[41],
              "  4  動作確認を完了できなかった（時間切れ、空き容量不足）ため、何も圧縮しなかった。次回の実行で再試行");
    for (const std::size_t empty : {1u, 7u, 11u, 16u, 22u, 30u, 35u}) {
        EXPECT_EQ(all[empty], "") << empty;
    }
}

TEST(CommandLineHelp, CronExampleRunsTheProgramAtItsPathWithItsDataOnTheVolume) {
    // Index 9 is the cron example, the line that carries the program's path.
    const auto at = [](std::string_view program) { return lines(CommandLineHelp::text(program))[9]; };
    EXPECT_EQ(at("/home/ann/.local/bin/brisma"),
              "  0 3 * * 0 XDG_DATA_HOME=~/Brisma/.brisma-data /home/ann/.local/bin/brisma --auto-recompress");
    EXPECT_EQ(at("/usr/local/bin/brisma"),
              "  0 3 * * 0 XDG_DATA_HOME=~/Brisma/.brisma-data /usr/local/bin/brisma --auto-recompress");
}

TEST(CommandLineHelp, CommandExamplesLineUpTheirDescriptions) {
    const auto all = lines(CommandLineHelp::text());
    const std::pair<std::size_t, const char*> examples[] = {{3, "通常 GUI を起動"},
                                                            {4, "登録済み項目を一括再圧縮して終了"},
                                                            {5, "この使い方を表示"},
                                                            {6, "バージョン情報を表示"}};
    // The GUI example sets the column for the other three. The offsets count bytes.
    const std::size_t column = all[3].find(examples[0].second);
    ASSERT_NE(column, std::string::npos);
    for (const auto& [index, description] : examples) {
        EXPECT_TRUE(all[index].starts_with("  brisma")) << all[index];
        EXPECT_EQ(all[index].find(description), column) << all[index];
    }
}

TEST(CommandLineVersion, FallsBackForMissingOrNonTextKeys) {
    // A missing key and a key of the wrong type fall back alike: the number 3 as version prints
    // 0.0.0, and a missing build prints 0.
    const std::pair<InfoDictionary, const char*> cases[] = {
        {{{"CFBundleShortVersionString", std::string("1.2.0")}, {"CFBundleVersion", std::string("57")}},
         "Brisma 1.2.0 (build 57)\n"},
        {{{"CFBundleShortVersionString", std::string("1.2.0")}}, "Brisma 1.2.0 (build 0)\n"},
        {{{"CFBundleShortVersionString", std::int64_t{3}}, {"CFBundleVersion", std::string("9")}},
         "Brisma 0.0.0 (build 9)\n"},
        {{}, "Brisma 0.0.0 (build 0)\n"},
    };
    for (const auto& [info, expected] : cases) {
        EXPECT_EQ(CommandLineVersion::text(info), expected);
    }
    EXPECT_EQ(CommandLineVersion::text(),
              "Brisma " + std::get<std::string>(buildInfo().at("CFBundleShortVersionString")) + " (build " +
                  std::get<std::string>(buildInfo().at("CFBundleVersion")) + ")\n");
}

TEST(BrismaExecutable, HelpAndVersionPrintAndTouchNothing) {
    const tolvane::testsupport::ScratchDirectory scratch;
    const std::filesystem::path& home = scratch.path();
    // Quoted: the build folder's path may hold blanks.
    const std::string binary = "'" + std::string(TOLVANE_BINARY_DIR) + "/src/app/brisma'";
    // Without display variables the program has no screen to open, and both HOME and the data
    // folder point into the scratch directory. The "data" folder is not made here, so its
    // appearance would show up as well.
    const std::string env = "env -u DISPLAY -u WAYLAND_DISPLAY HOME='" + home.string() + "' XDG_DATA_HOME='" +
                            (home / "data").string() + "' ";

    // The extra --auto-recompress shows that help wins over a run.
    const ProcessResult help = run(env + binary + " --help --auto-recompress");
    EXPECT_EQ(help.status, 0);
    // The cron example names the program that printed it.
    EXPECT_EQ(help.output,
              CommandLineHelp::text(std::filesystem::canonical(TOLVANE_BINARY_DIR "/src/app/brisma").string()));

    const ProcessResult version = run(env + binary + " -V --auto-recompress");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, CommandLineVersion::text());

    EXPECT_TRUE(std::filesystem::is_empty(home)) << "help and version must not create any file";
}
