// The program as a process: what each run mode touches before it ends.

#include "support/FileContent.h"
#include "support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace fs = std::filesystem;
using tolvane::testsupport::fileContent;

namespace {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

class ProcessStart : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(root / "runtime");
        fs::permissions(root / "runtime", fs::perms::owner_all);
    }

    Outcome run(const std::string& arguments, const fs::path& dataHome, const std::string& umask = "") const {
        const std::string command = (umask.empty() ? "" : "umask " + umask + "; ") + "env XDG_DATA_HOME='" + dataHome.string() + "' XDG_CONFIG_HOME='" +
                                    (root / "config").string() + "' XDG_RUNTIME_DIR='" + (root / "runtime").string() +
                                    "' QT_QPA_PLATFORM=offscreen '" + std::string(TOLVANE_BINARY_DIR) +
                                    "/src/app/brisma' " + arguments + " >'" + (root / "out").string() + "' 2>'" +
                                    (root / "err").string() + "' </dev/null";
        const int raw = std::system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, fileContent(root / "out"), fileContent(root / "err")};
    }

    const tolvane::testsupport::ScratchDirectory m_scratch;
    const fs::path root = m_scratch.path();
};

}  // namespace

TEST_F(ProcessStart, HelpAndVersionCreateNoDataDirectory) {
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
    std::ofstream(root / "file") << "not a folder";
#ifdef TOLVANE_TEST_HAS_WINDOWS
    const std::vector<const char*> modes = {"--auto-recompress", ""};
#else
    const std::vector<const char*> modes = {"--auto-recompress"};
#endif
    for (const char* arguments : modes) {
        const Outcome outcome = run(arguments, root / "file");
        EXPECT_EQ(outcome.status, 1) << arguments;
        EXPECT_EQ(outcome.out, "");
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
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
    };
    const fs::path folder = root / "data" / "Tolvane";
    const fs::path settings = root / "config" / "quillhart" / "Tolvane.conf";
    fs::create_directories(settings.parent_path());
    std::ofstream(settings) << "[General]\nstatusCheckEnabled=false\n";
    for (const bool again : {false, true}) {
        SCOPED_TRACE(again ? "tightened" : "made");
        fs::permissions(settings.parent_path(), fs::perms::all);
        fs::permissions(settings, fs::perms::all);
        if (again) {
            fs::permissions(folder, fs::perms::all);
            fs::permissions(folder / "store.sqlite", fs::perms::all);
        }
        const Outcome outcome = run("--auto-recompress", root / "data", "000");
        EXPECT_EQ(outcome.status, 3) << outcome.out << outcome.err;
        EXPECT_EQ(modeOf(folder), 0700u);
        EXPECT_EQ(modeOf(folder / "store.sqlite"), 0600u);
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().filename().string().starts_with("store.sqlite")) {
                EXPECT_EQ(modeOf(entry.path()), 0600u) << entry.path();
            }
        }
        EXPECT_EQ(modeOf(settings.parent_path()), 0700u);
        EXPECT_EQ(modeOf(settings), 0600u);
    }
}

#ifdef TOLVANE_TEST_HAS_WINDOWS
TEST_F(ProcessStart, WithoutADisplayTheWindowModeSaysSoInOneLineAndEndsWithStatus1) {
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_DATA_HOME='" +
                                (root / "data").string() + "' XDG_CONFIG_HOME='" + (root / "config").string() +
                                "' XDG_RUNTIME_DIR='" + (root / "runtime").string() + "' '" +
                                std::string(TOLVANE_BINARY_DIR) + "/src/app/brisma' >'" + (root / "out").string() +
                                "' 2>'" + (root / "err").string() + "' </dev/null";
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw)) << "ended by a signal";
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    EXPECT_EQ(fileContent(root / "out"), "");
    EXPECT_EQ(fileContent(root / "err"),
              "ERROR: no display to open the window on (set DISPLAY or WAYLAND_DISPLAY); "
              "to run without a window: brisma --auto-recompress\n");
}
#endif
