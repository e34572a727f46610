// A volume killed at each step of a replacement the engine makes, in the
// removal of a work file it gives up, and in a user's removal of a
// compressed file or rename over one: the check run before the next start
// names what was left as harmless, the next start removes it, every file
// reads as it was, as the engine made it or as the user left it, and the
// check of the directory then ends clean. The volume kills itself at the named step
// (BRISMA_VOLUME_KILL_AT), as a crash there would.

#include "compression/FileCompressor.h"
#include "platform/Platform.h"
#include "platform/VolumeProtocol.h"
#include "support/MountedVolume.h"
#include "volume/VolumeCheckRun.h"
#include "volume/VolumeTestUtil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace tolvane::volumetest;
using ::testing::HasSubstr;
using tolvane::testsupport::MountedVolume;
namespace fs = std::filesystem;
namespace pf = tolvane::platform;

constexpr const char* kMarker = tolvane::platform::protocol::kWorkFileMarkerName;

// A volume that kills itself at `step`.
std::unique_ptr<MountedVolume> volumeKilledAt(const char* step) {
    ::setenv("BRISMA_VOLUME_KILL_AT", step, 1);
    auto volume = std::make_unique<MountedVolume>();
    ::unsetenv("BRISMA_VOLUME_KILL_AT");
    return volume;
}

// The ids that the files of the backing directory carry.
std::set<std::string> carriedIds(const fs::path& backing) {
    std::set<std::string> ids;
    for (auto it = fs::recursive_directory_iterator(backing); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path().filename() == ".brisma-volume") {
            it.disable_recursion_pending();
            continue;
        }
        if (const std::string id = attributeOf(it->path(), kIdAttribute); !id.empty())
            ids.insert(id);
    }
    return ids;
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    if (fs::exists(folder)) {
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
    }
    return names;
}

// What the store keeps that no file carries, and what waits for a start.
std::vector<std::string> storeLeftovers(const fs::path& backing) {
    const std::set<std::string> carried = carriedIds(backing);
    std::vector<std::string> left;
    for (const char* folder : {"meta", "forks"}) {
        for (const std::string& id : namesIn(backing / ".brisma-volume" / folder)) {
            if (!carried.contains(id))
                left.push_back(std::string(folder) + "/" + id);
        }
    }
    for (const std::string& name : namesIn(backing / ".brisma-volume" / "pending"))
        left.push_back("pending/" + name);
    return left;
}

struct Step {
    const char* name;
    // What the check finds left before the next start.
    std::size_t leftovers;
    bool marker;  // among them, the work file's marker on the file
};

// What the file is after the operation.
enum class After { Kept, Removed, RenamedOver };

struct Operation {
    const char* name;
    bool compressedBefore;  // the file is compressed first
    std::function<void(const fs::path& file)> run;
    std::vector<Step> steps;
    After after = After::Kept;
};

constexpr const char* kRenamedOverContent = "the file renamed over it\n";

// What the engine does with a work file it gives up (one that cannot gain):
// made marked, written, removed.
void giveUpWorkFile(const fs::path& file) {
    const int dir = ::open(file.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    const std::string work = file.filename().string() + ".slimtmp";
    ASSERT_EQ(pf::createMarkedWorkFile(dir, work.c_str()), 0) << std::strerror(errno);
    const int fd = ::openat(dir, work.c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, "work", 4), 4);
    ::close(fd);
    (void)::unlinkat(dir, work.c_str(), 0);
    ::close(dir);
}

TEST(VolumeKilledReplacement, EveryStepLeavesNothingAfterTheNextStartAndTheCheckEndsClean) {
    TOLVANE_REQUIRE_FUSE();
    tolvane::compression::FileCompressor compressor;
    const Operation operations[] = {
        {"compress",
         false,
         [&](const fs::path& file) { (void)compressor.compress(file); },
         {{"work-record", 1, false},
          {"fork-write", 1, false},
          {"replace-proven", 1, false},
          {"replace-noted", 1, false},
          {"rename", 2, true},
          {"replace-renamed", 1, false},
          {"sync-directory", 1, false},
          {"drop-replaced-record", 0, false}}},
        // The replaced file's record and its fork (the compressed content).
        {"decompress",
         true,
         [&](const fs::path& file) { (void)compressor.decompress(file); },
         {{"work-record", 1, false},
          {"replace-noted", 1, false},
          {"rename", 2, true},
          {"sync-directory", 1, false},
          {"drop-replaced-record", 0, false}}},
        {"give up a work file", false, giveUpWorkFile, {{"unlink", 1, false}}},
        // The removed file's record and its fork.
        {"remove a compressed file", true, [](const fs::path& file) { fs::remove(file); }, {{"unlink", 1, false}},
         After::Removed},
        {"rename over a compressed file",
         true,
         [](const fs::path& file) {
             const fs::path other = file.parent_path() / "new.txt";
             writeFile(other, kRenamedOverContent);
             fs::rename(other, file);
         },
         {{"rename-over", 1, false}},
         After::RenamedOver},
    };
    const std::string content = patternText(300000, 7);
    for (const Operation& operation : operations) {
        for (const Step& step : operation.steps) {
            SCOPED_TRACE(std::string(operation.name) + " killed at " + step.name);
            std::unique_ptr<MountedVolume> volume;
            const fs::path name = "docs/report.txt";
            // Beside it, a compressed file nothing touches.
            const fs::path bystander = "docs/bystander.txt";
            const std::string bystanderContent = patternText(200000, 3);
            if (operation.compressedBefore) {
                volume = std::make_unique<MountedVolume>();
                fs::create_directories(volume->path() / "docs");
                writeFile(volume->path() / name, content);
                ASSERT_NO_THROW((void)compressor.compress(volume->path() / name));
                writeFile(volume->path() / bystander, bystanderContent);
                ASSERT_NO_THROW((void)compressor.compress(volume->path() / bystander));
                ::setenv("BRISMA_VOLUME_KILL_AT", step.name, 1);
                volume->restart();
                ::unsetenv("BRISMA_VOLUME_KILL_AT");
            } else {
                volume = volumeKilledAt(step.name);
                fs::create_directories(volume->path() / "docs");
                writeFile(volume->path() / name, content);
                writeFile(volume->path() / bystander, bystanderContent);
            }
            const fs::path file = volume->path() / name;
            ASSERT_EQ(pf::setxattr(file.c_str(), "com.example.note", "kept", 4, 0, 0), 0);
            try {
                operation.run(file);
            } catch (const std::exception&) {
                // The volume died under it.
            }
            // It stopped at the step: its lock is free.
            waitForRelease(volume->backing());
            volume->kill();

            const CheckRun before = check(volume->backing());
            EXPECT_EQ(before.status, 0) << before.output;
            std::size_t harmless = 0;
            for (const auto& [path, problem] : before.findings)
                harmless += problem.find("the next start of a volume on this directory") != std::string::npos;
            EXPECT_EQ(harmless, step.leftovers) << before.output;
            EXPECT_EQ(before.findings.size(), step.leftovers) << before.output;
            EXPECT_EQ(before.problemsOf(name.string()).empty(), !step.marker) << before.output;

            volume->restart();
            switch (operation.after) {
            case After::Kept:
                EXPECT_TRUE(readFile(file) == content);
                EXPECT_EQ(attributeOf(file, "com.example.note"), "kept");
                EXPECT_EQ(pf::getxattr(file.c_str(), kMarker, nullptr, 0, 0, 0), -1);
                break;
            case After::Removed:
                EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
                break;
            case After::RenamedOver:
                EXPECT_EQ(readFile(file), kRenamedOverContent);
                EXPECT_EQ(attributeOf(file, "com.example.note"), "");
                break;
            }
            EXPECT_TRUE(readFile(volume->path() / bystander) == bystanderContent);
            EXPECT_FALSE(fs::exists(volume->path() / "docs/report.txt.slimtmp"));
            // The store keeps nothing that no file carries.
            EXPECT_EQ(storeLeftovers(volume->backing()), std::vector<std::string>{});
            unmountAsUser(*volume);
            const CheckRun after = check(volume->backing());
            EXPECT_EQ(after.status, 0) << after.output;
            EXPECT_EQ(after.findings.size(), 0u) << after.output;
            EXPECT_THAT(after.summary, HasSubstr("no problems found")) << after.output;
            EXPECT_THAT(after.summary, ::testing::Not(HasSubstr("leftover"))) << after.output;
        }
    }
}

}  // namespace
