// The program as a process: what each run mode touches before it ends.

#include "support/FileContent.h"
#include "support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <unistd.h>
#include <utility>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace fs = std::filesystem;
using tolvane::testsupport::fileContent;

namespace {

// What a finished run left behind: its exit status, or -1 if it did not exit normally, and its two
// output streams.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the built programs through the shell with their data, config and runtime folders redirected
// into a scratch directory, so the user's own files stay out of it. GoogleTest makes a new fixture
// for each test, so tests share no folders; runs within one test do.
class ProcessStart : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(root / "runtime");
        // Qt warns on stderr about a runtime directory that others may enter, and that would break
        // the checks on an empty or one-line stderr.
        fs::permissions(root / "runtime", fs::perms::owner_all);
    }

    Outcome run(const std::string& arguments, const fs::path& dataHome, const std::string& umask = "") const {
        return runProgram("src/app/brisma", arguments, dataHome, root / "config", umask);
    }

    // `program` of this build (its path beneath the build folder).
    Outcome runProgram(const std::string& program, const std::string& arguments, const fs::path& dataHome,
                       const fs::path& configHome, const std::string& umask = "") const {
        // The paths are in single quotes, but the arguments go in bare so that the shell splits
        // them: "--auto-recompress -V" arrives as two options. A caller passing a path must quote
        // it. The umask is set in the shell first and inherited by the program. Offscreen
        // rendering removes the need for a display, and /dev/null keeps a run from waiting for
        // input.
        const std::string command =
            (umask.empty() ? "" : "umask " + umask + "; ") + "env XDG_DATA_HOME='" + dataHome.string() +
            "' XDG_CONFIG_HOME='" + configHome.string() + "' XDG_RUNTIME_DIR='" + (root / "runtime").string() +
            "' QT_QPA_PLATFORM=offscreen '" + std::string(TOLVANE_BINARY_DIR) + "/" + program + "' " + arguments +
            " >'" + (root / "out").string() + "' 2>'" + (root / "err").string() + "' </dev/null";
        const int raw = std::system(command.c_str());
        // The shell may turn a death by signal into a normal exit of 128 plus the signal number,
        // such as 139 for signal 11. Neither that nor -1 matches a status these tests expect.
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, fileContent(root / "out"), fileContent(root / "err")};
    }

    // Must stay declared before root, which is initialized from it.
    const tolvane::testsupport::ScratchDirectory m_scratch;
    const fs::path root = m_scratch.path();
};

}  // namespace

TEST_F(ProcessStart, HelpAndVersionCreateNoDataDirectory) {
    // The mixed argument lists show that help and version win over the headless mode, whichever
    // comes first.
    for (const char* arguments : {"--help", "--version", "--auto-recompress -V", "-h --auto-recompress"}) {
        const Outcome outcome = run(arguments, root / "data");
        EXPECT_EQ(outcome.status, 0) << arguments;
        EXPECT_FALSE(outcome.out.empty());
        EXPECT_EQ(outcome.err, "");
        EXPECT_FALSE(fs::exists(root / "data")) << arguments;
        EXPECT_FALSE(fs::exists(root / "config")) << arguments;
    }
}

TEST_F(ProcessStart, AStoreThatCannotBeMadeEndsEitherModeWithStatus1) {
    // A regular file as the data home makes creating a folder beneath it fail for root too, which
    // missing write permission would not. The temporary stream closes at the end of the statement,
    // so the file is complete before the run.
    std::ofstream(root / "file") << "not a folder";
#ifdef TOLVANE_TEST_HAS_WINDOWS
    // The empty string is a start without arguments, which is the window mode.
    const std::vector<const char*> modes = {"--auto-recompress", ""};
#else
    const std::vector<const char*> modes = {"--auto-recompress"};
#endif
    for (const char* arguments : modes) {
        const Outcome outcome = run(arguments, root / "file");
        EXPECT_EQ(outcome.status, 1) << arguments;
        EXPECT_EQ(outcome.out, "");
        // rfind with position 0 looks at the very beginning alone, so this is a prefix test; the
        // rest of the message may vary.
        EXPECT_EQ(outcome.err.rfind("Failed to create ModelContainer: ", 0), 0u) << outcome.err;
        EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
        // Nothing was recorded: no launch bookkeeping, no settings at all.
        EXPECT_FALSE(fs::exists(root / "config" / "quillhart" / "Tolvane.conf")) << arguments;
    }
}

TEST_F(ProcessStart, TheHeadlessModeOpensTheStoreButRecordsNoLaunch) {
    fs::create_directories(root / "config" / "quillhart");
    std::ofstream(root / "config" / "quillhart" / "Tolvane.conf") << "[General]\nstatusCheckEnabled=false\n";
    // Not a decmpfs volume: the self-check cannot pass here, so nothing is compressed.
    const Outcome outcome = run("--auto-recompress", root / "data");
    EXPECT_EQ(outcome.status, 3) << outcome.out << outcome.err;
    // The store's presence shows that the run got past opening it before ending with 3, so the
    // missing launch keys are not owed to an early failure.
    EXPECT_TRUE(fs::exists(root / "data" / "Tolvane" / "store.sqlite"));
    const std::string settings = fileContent(root / "config" / "quillhart" / "Tolvane.conf");
    for (const char* key : {"lastLaunchAt", "previousLaunchAt", "launchCount"}) {
        EXPECT_EQ(settings.find(key), std::string::npos) << key;
    }
}

// The store names every registered place: other users read neither it nor
// the settings, whatever the umask, and what an earlier start left readable
// is tightened.
TEST_F(ProcessStart, TheDataDirectoryTheStoreAndTheSettingsAreTheOwnersAlone) {
    const auto modeOf = [](const fs::path& path) {
        // A file that can't be read for its mode yields 07777, which matches no expected value, so
        // a missing file fails the check instead of slipping through.
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
    };
    const fs::path folder = root / "data" / "Tolvane";
    const fs::path settings = root / "config" / "quillhart" / "Tolvane.conf";
    fs::create_directories(settings.parent_path());
    std::ofstream(settings) << "[General]\nstatusCheckEnabled=false\n";
    // In the first round the program makes the data folder and the store itself; in the second it
    // finds them opened to 0777. The settings exist beforehand and are wide open in both rounds.
    for (const bool again : {false, true}) {
        SCOPED_TRACE(again ? "tightened" : "made");
        fs::permissions(settings.parent_path(), fs::perms::all);
        fs::permissions(settings, fs::perms::all);
        if (again) {
            fs::permissions(folder, fs::perms::all);
            fs::permissions(folder / "store.sqlite", fs::perms::all);
        }
        // With umask 000 nothing is masked away, so the tight modes must come from the program
        // itself.
        const Outcome outcome = run("--auto-recompress", root / "data", "000");
        EXPECT_EQ(outcome.status, 3) << outcome.out << outcome.err;
        EXPECT_EQ(modeOf(folder), 0700u);
        EXPECT_EQ(modeOf(folder / "store.sqlite"), 0600u);
        for (const auto& entry : fs::directory_iterator(folder)) {
            // The prefix also takes in files SQLite may keep beside the database, such as
            // store.sqlite-wal, which hold the same data.
            if (entry.path().filename().string().starts_with("store.sqlite")) {
                EXPECT_EQ(modeOf(entry.path()), 0600u) << entry.path();
            }
        }
        EXPECT_EQ(modeOf(settings.parent_path()), 0700u);
        EXPECT_EQ(modeOf(settings), 0600u);
    }
}

// Where another user could put a folder or a link of theirs in the place of
// the data directory or the settings' folder, neither program starts: a
// root's run would otherwise write its store into that user's folder, or
// follow the link. Missing folders on the way are made the owner's alone.
TEST_F(ProcessStart, DataAndSettingsFoldersAnotherUserCouldSwapAreRefused) {
    // Any uid other than the one running the tests would do, as chown needs no matching account;
    // the expected messages below repeat this number.
    constexpr uid_t otherUser = 54321;
    const auto modeOf = [](const fs::path& path) {
        struct stat st {};
        // lstat looks at a link itself, where stat would report the mode of the folder behind it.
        return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
    };
    // One arrangement of folders and the result expected from it. The loop below builds it anew
    // for each program it is tried with.
    struct Case {
        const char* name;
        const char* dataHome;  // beneath the case's folder
        // Prepares the case's folder; data/ and config/quillhart/Tolvane.conf
        // exist beforehand unless it says otherwise.
        std::function<void(const fs::path&)> prepare;
        const char* refusal;  // the start failure's words, or nothing: it starts
        bool settingsOnly;    // only the program that keeps settings is concerned
        // A folder (beneath the case's folder) that the refused start leaves
        // empty: nothing is made in a folder before it is found safe.
        const char* staysEmpty;
    };
    // Changing the owner needs root, so cases using this are skipped for other users. A failed
    // ASSERT inside a lambda leaves just the lambda, not the test.
    const auto giveTo = [](const fs::path& path, uid_t owner) { ASSERT_EQ(::lchown(path.c_str(), owner, 0), 0); };
    const Case cases[] = {
        {"the data directory a link", "data",
         [](const fs::path& at) {
             fs::create_directory(at / "elsewhere");
             // The mode is set outright to 0755, whatever the umask of the test run, because the
             // check after the run expects to find it unchanged.
             fs::permissions(at / "elsewhere", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                   fs::perms::others_read | fs::perms::others_exec);
             fs::create_directory_symlink(at / "elsewhere", at / "data" / "Tolvane");
         },
         "Failed to create ModelContainer: the folder {data}/Tolvane is a symbolic link; it must be a folder of your own",
         false, nullptr},
        {"the data directory another user's", "data",
         [&](const fs::path& at) {
             fs::create_directory(at / "data" / "Tolvane");
             giveTo(at / "data" / "Tolvane", otherUser);
         },
         "Failed to create ModelContainer: the folder {data}/Tolvane belongs to another user (uid 54321)", false,
         nullptr},
        {"in a folder others may write", "data",
         [](const fs::path& at) { fs::permissions(at / "data", fs::perms::all); },
         "Failed to create ModelContainer: the folder {data} may be written by other users (mode 0777, without the "
         "sticky bit)",
         false, "data"},
        {"in a folder above it another user's", "shared/data",
         [&](const fs::path& at) {
             // The data folder itself still belongs to the runner; its parent does not. The owner
             // of a parent can rename what lies in it, so the check has to climb the path.
             fs::create_directories(at / "shared" / "data");
             giveTo(at / "shared", otherUser);
         },
         "Failed to create ModelContainer: the folder {case}/shared belongs to another user (uid 54321)", false,
         "shared/data"},
        {"in a folder others may write with the sticky bit", "data",
         [](const fs::path& at) { fs::permissions(at / "data", fs::perms::all | fs::perms::sticky_bit); }, nullptr,
         false, nullptr},
        {"missing folders on the way", "made/on/the/way", nullptr, nullptr, false, nullptr},
        {"the settings' folder a link", "data",
         [](const fs::path& at) {
             // The folder moves with the settings file inside, so the path still leads to a
             // readable file through the link. It is refused for being a link, not for missing
             // settings.
             fs::rename(at / "config" / "quillhart", at / "elsewhere");
             fs::permissions(at / "elsewhere", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                   fs::perms::others_read | fs::perms::others_exec);
             fs::create_directory_symlink(at / "elsewhere", at / "config" / "quillhart");
         },
         "Failed to open the settings: the folder {case}/config/quillhart is a symbolic link", true, nullptr},
        {"the settings' folder another user's", "data",
         [&](const fs::path& at) { giveTo(at / "config" / "quillhart", otherUser); },
         "Failed to open the settings: the folder {case}/config/quillhart belongs to another user (uid 54321)", true,
         nullptr},
        {"the settings in a folder others may write", "data",
         [](const fs::path& at) { fs::permissions(at / "config", fs::perms::all); },
         "Failed to open the settings: the folder {case}/config may be written by other users", true, nullptr},
        {"missing folders in a folder others may write", "ww/new/deeper",
         [](const fs::path& at) {
             // The loop has already made ww/new/deeper. Removing new leaves ww as the nearest
             // folder that exists, and that is the one to be judged before anything is made in it.
             fs::remove_all(at / "ww" / "new");
             fs::permissions(at / "ww", fs::perms::all);
         },
         "Failed to create ModelContainer: the folder {case}/ww may be written by other users (mode 0777, without the "
         "sticky bit)",
         false, "ww"},
        {"the settings' folder missing in a folder others may write", "data",
         [](const fs::path& at) {
             // Same idea for the settings: config must stay empty, so quillhart may not be created
             // before its parent has been checked.
             fs::remove_all(at / "config" / "quillhart");
             fs::permissions(at / "config", fs::perms::all);
         },
         "Failed to open the settings: the folder {case}/config may be written by other users", true, "config"},
    };
    // Fills in the placeholders of an expected message: for the first case "{data}/Tolvane"
    // becomes the path of case0/data/Tolvane. A value must not contain its own key, or the inner
    // loop would not end.
    const auto expand = [](std::string text, const fs::path& at, const fs::path& data) {
        for (const auto& [key, value] : {std::pair{"{case}", at.string()}, std::pair{"{data}", data.string()}}) {
            for (auto found = text.find(key); found != std::string::npos; found = text.find(key)) {
                text.replace(found, std::string_view(key).size(), value);
            }
        }
        return text;
    };
    const bool asRoot = ::geteuid() == 0;
    int number = 0;
    for (const Case& c : cases) {
        for (const bool registering : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (registering ? ", brisma-register" : ", brisma --auto-recompress"));
            const std::string name(c.name);
            // The case names take part in the logic: one that calls giveTo must contain "another
            // user", or it would run and fail without root. As root the table gives 18 runs,
            // otherwise 13.
            if ((!asRoot && name.find("another user") != std::string::npos) || (registering && c.settingsOnly)) {
                continue;
            }
            // A folder for each run, since prepare and the program both change it and the second
            // program must not meet the leftovers of the first. Skipped runs use up no number.
            const fs::path at = root / ("case" + std::to_string(number++));
            const fs::path data = at / c.dataHome;
            fs::create_directories(at / "config" / "quillhart");
            std::ofstream(at / "config" / "quillhart" / "Tolvane.conf") << "[General]\nstatusCheckEnabled=false\n";
            fs::create_directory(at / "place");
            // In this one case the program has to make the whole path itself. The name must match
            // the table's text exactly.
            if (name != "missing folders on the way") {
                fs::create_directories(data);
            }
            if (c.prepare) {
                c.prepare(at);
            }
            const Outcome outcome = registering
                                        ? runProgram("tools/register/brisma-register",
                                                     "'" + (at / "place").string() + "'", data, at / "config", "000")
                                        : runProgram("src/app/brisma", "--auto-recompress", data, at / "config", "000");
            if (c.refusal != nullptr) {
                EXPECT_EQ(outcome.status, 1) << outcome.out << outcome.err;
                // Compared as a prefix, so a table entry may stop early, as some of the settings
                // messages do before the mode.
                EXPECT_EQ(outcome.err.rfind(expand(c.refusal, at, data), 0), 0u) << outcome.err;
                EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
                EXPECT_EQ(outcome.out, "");
            } else {
                // Not a decmpfs volume: the self-check cannot pass, the run ends with 3.
                EXPECT_EQ(outcome.status, registering ? 0 : 3) << outcome.out << outcome.err;
                EXPECT_EQ(modeOf(data / "Tolvane"), 0700u);
                // The name in the loop condition acts as an if: for the other cases the body
                // doesn't run. Here it climbs from way over the and on to made, and stops at the
                // case's folder, which the test made itself.
                for (fs::path made = data; name == "missing folders on the way" && made != at;
                     made = made.parent_path()) {
                    EXPECT_EQ(modeOf(made), 0700u) << made;
                }
                EXPECT_TRUE(fs::exists(data / "Tolvane" / "store.sqlite"));
            }
            // Nothing was made in what another user could have put there.
            if (fs::exists(at / "elsewhere")) {
                // A program that followed the link and tightened the folder behind it would have
                // left 0700 here.
                EXPECT_EQ(modeOf(at / "elsewhere"), 0755u);
                EXPECT_FALSE(fs::exists(at / "elsewhere" / "store.sqlite"));
            }
            // Settings cases are left out because they don't lay down whether the store is opened
            // before the settings are refused.
            if (c.refusal != nullptr && !c.settingsOnly) {
                EXPECT_FALSE(fs::exists(data / "Tolvane" / "store.sqlite"));
            }
            if (c.refusal != nullptr && c.staysEmpty != nullptr) {
                // Stronger than a missing store: not even the Tolvane folder or a folder on the
                // way to it may have been made.
                EXPECT_TRUE(fs::is_empty(at / c.staysEmpty)) << at / c.staysEmpty;
            }
        }
    }
}

#ifdef TOLVANE_TEST_HAS_WINDOWS
// Builds its own command because runProgram sets the offscreen platform, with which the window
// mode would need no display. Here that variable and both display variables are removed, even if
// the test run itself has them.
TEST_F(ProcessStart, WithoutADisplayTheWindowModeSaysSoInOneLineAndEndsWithStatus1) {
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_DATA_HOME='" +
                                (root / "data").string() + "' XDG_CONFIG_HOME='" + (root / "config").string() +
                                "' XDG_RUNTIME_DIR='" + (root / "runtime").string() + "' '" +
                                std::string(TOLVANE_BINARY_DIR) + "/src/app/brisma' >'" + (root / "out").string() +
                                "' 2>'" + (root / "err").string() + "' </dev/null";
    const int raw = std::system(command.c_str());
    // WEXITSTATUS has a meaning only after a normal exit, so the test stops here otherwise.
    ASSERT_TRUE(WIFEXITED(raw)) << "ended by a signal";
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    EXPECT_EQ(fileContent(root / "out"), "");
    // The whole of stderr is compared, so messages from Qt about a platform plugin it can't load
    // would fail the test as well.
    EXPECT_EQ(fileContent(root / "err"),
              "ERROR: no display to open the window on (set DISPLAY or WAYLAND_DISPLAY); "
              "to run without a window: brisma --auto-recompress\n");
}
#endif
