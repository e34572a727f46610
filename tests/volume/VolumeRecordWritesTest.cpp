// When the macOS attributes of a file reach the disk: a file held open for
// writing has its attributes written once, when its writer makes it durable
// or lets go of it; a change made while nobody writes is on the disk before
// it is answered; a volume killed at any moment leaves the old record or the
// new one, whole.

#include "platform/Platform.h"
#include "support/MountedVolumeTest.h"
#include "volume/MetaRecord.h"
#include "volume/VolumeTestUtil.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <chrono>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using namespace tolvane::volumetest;
using tolvane::testsupport::MountedVolumeTest;
using tolvane::volume::decodeRecord;
using tolvane::volume::MetaRecord;
namespace fs = std::filesystem;
namespace pf = tolvane::platform;

constexpr const char* kRecordAttribute = "user.com.quillhart.tolvane.volume.record";

class VolumeRecordWrites : public MountedVolumeTest {
protected:
    fs::path backingOf(const std::string& name) const { return m_volume->backing() / name; }

    std::string idOf(const std::string& name) const {
        char buffer[64] = {};
        const ssize_t n = ::getxattr(backingOf(name).c_str(), kIdAttribute, buffer, sizeof buffer);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }

    fs::path recordPath(const std::string& id) const { return m_volume->backing() / ".brisma-volume" / "meta" / id; }

    // The record of `name` as it is on the disk now (not as the volume
    // serves it).
    std::optional<MetaRecord> diskRecord(const std::string& name) const {
        const std::string id = idOf(name);
        if (id.empty())
            return std::nullopt;
        std::string bytes(65536, '\0');
        const ssize_t n = ::getxattr(recordPath(id).c_str(), kRecordAttribute, bytes.data(), bytes.size());
        if (n < 0)
            return std::nullopt;
        bytes.resize(static_cast<std::size_t>(n));
        return decodeRecord(bytes);
    }

    std::optional<std::string> diskValue(const std::string& name, const std::string& attribute) const {
        const auto record = diskRecord(name);
        const std::string* value = record ? record->find(attribute) : nullptr;
        return value != nullptr ? std::optional(*value) : std::nullopt;
    }

    std::optional<std::string> servedValue(const std::string& name, const std::string& attribute) const {
        char buffer[256] = {};
        const ssize_t n = ::getxattr((m_dir / name).c_str(), attribute.c_str(), buffer, sizeof buffer);
        return n >= 0 ? std::optional(std::string(buffer, static_cast<std::size_t>(n))) : std::nullopt;
    }

    void set(const std::string& name, const std::string& attribute, const std::string& value) {
        ASSERT_EQ(::setxattr((m_dir / name).c_str(), attribute.c_str(), value.data(), value.size(), 0), 0)
            << std::strerror(errno);
    }
};

// Each way a writer finishes puts what was set meanwhile on the disk, and
// the file serves it all along.
TEST_F(VolumeRecordWrites, AttributesSetWhileWritingReachTheDiskWhenTheWriterFinishes) {
    struct Case {
        const char* name;
        // Ends the writing on `fd` (and may close it); `path` is the file.
        std::function<void(int fd, const fs::path& path)> finish;
    };
    const Case cases[] = {
        {"fsync", [](int fd, const fs::path&) { ASSERT_EQ(::fsync(fd), 0); }},
        {"fdatasync", [](int fd, const fs::path&) { ASSERT_EQ(::fdatasync(fd), 0); }},
        {"close", [](int fd, const fs::path&) { ASSERT_EQ(::close(fd), 0); }},
        {"close while a reader stays",
         [](int fd, const fs::path& path) {
             const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
             ASSERT_GE(reader, 0);
             ASSERT_EQ(::close(fd), 0);
             ::close(reader);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string("file-") + std::to_string(&c - cases);
        writeFile(m_dir / name, "content");
        set(name, "com.apple.first", "1");  // nobody writes: stored at once
        ASSERT_EQ(diskValue(name, "com.apple.first"), "1");

        const int fd = ::open((m_dir / name).c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "more", 4), 4);
        set(name, "com.apple.first", "2");
        set(name, "com.apple.second", "3");
        const std::uint32_t flags = pf::UF_HIDDEN;
        ASSERT_EQ(pf::chflags((m_dir / name).c_str(), flags), 0);
        // Served at once, whatever the disk holds meanwhile.
        EXPECT_EQ(servedValue(name, "com.apple.first"), "2");
        EXPECT_EQ(servedValue(name, "com.apple.second"), "3");

        c.finish(fd, m_dir / name);
        const auto record = diskRecord(name);
        ASSERT_TRUE(record);
        ASSERT_TRUE(record->find("com.apple.first"));
        EXPECT_EQ(*record->find("com.apple.first"), "2");
        ASSERT_TRUE(record->find("com.apple.second"));
        EXPECT_EQ(*record->find("com.apple.second"), "3");
        EXPECT_EQ(record->flags, flags);
        if (std::string(c.name).starts_with("f"))
            ::close(fd);
    }
    // And the volume started again serves the same.
    m_volume->restart();
    EXPECT_EQ(servedValue("file-0", "com.apple.first"), "2");
    EXPECT_EQ(servedValue("file-2", "com.apple.second"), "3");
}

// A change made while nobody writes to the file survives a volume killed
// right after the change was answered.
TEST_F(VolumeRecordWrites, AChangeWithoutAWriterIsStoredBeforeItIsAnswered) {
    writeFile(m_dir / "file", "content");
    set("file", "com.apple.a", "kept");
    const int reader = ::open((m_dir / "file").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    set("file", "com.apple.b", "kept too");  // a reader is no writer
    m_volume->kill();
    ::close(reader);
    m_volume->restart();
    EXPECT_EQ(servedValue("file", "com.apple.a"), "kept");
    EXPECT_EQ(servedValue("file", "com.apple.b"), "kept too");
}

// A volume killed while a writer holds a file that is being turned into a
// compressed one leaves it as it was or as it became, never in between: its
// attributes all old or all new, and its content readable.
TEST_F(VolumeRecordWrites, AVolumeKilledUnderAWriterLeavesTheOldRecordOrTheNewWhole) {
    const std::string content = "plain text, plain text, plain text";
    const std::string attribute = decmpfsHeader(1, content.size()) + content;
    // A work file its run made itself and gives its compressed form by hand
    // while it holds it open: the only writer under which a file takes one.
    const std::string name = "file.slimtmp";
    writeFile(m_dir / name, "");
    set(name, "com.apple.x", "old");
    const int fd = ::open((m_dir / name).c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    set(name, "com.apple.x", "new");
    ASSERT_EQ(pf::setxattr((m_dir / name).c_str(), pf::kDecmpfsXattr, attribute.data(), attribute.size(), 0, 0), 0);
    ASSERT_EQ(pf::chflags((m_dir / name).c_str(), pf::UF_COMPRESSED), 0);
    ASSERT_EQ(readFile(m_dir / name), content);
    m_volume->kill();
    ::close(fd);
    m_volume->restart();

    const auto x = servedValue(name, "com.apple.x");
    ASSERT_TRUE(x);
    pf::FileStatus st;
    ASSERT_EQ(pf::lstat((m_dir / name).c_str(), &st), 0);
    const bool compressed = (st.flags & pf::UF_COMPRESSED) != 0;
    EXPECT_EQ(readErrno(m_dir / name), 0);
    if (*x == "old") {
        EXPECT_FALSE(compressed);
        EXPECT_EQ(readFile(m_dir / name), "");
    } else {
        EXPECT_EQ(*x, "new");
        EXPECT_TRUE(compressed);
        EXPECT_EQ(readFile(m_dir / name), content);
    }
    // The backing file's mark never runs ahead of its record.
    struct stat backing {};
    ASSERT_EQ(::stat(backingOf(name).c_str(), &backing), 0);
    EXPECT_EQ((backing.st_mode & S_ISVTX) != 0, compressed);
}

// A file removed while its writer still holds it takes its record along:
// the writer's last changes do not bring it back.
TEST_F(VolumeRecordWrites, ARemovedFileKeepsNoRecordAfterItsWriterCloses) {
    writeFile(m_dir / "file", "content");
    set("file", "com.apple.x", "1");
    const std::string id = idOf("file");
    ASSERT_FALSE(id.empty());
    const int fd = ::open((m_dir / "file").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fsetxattr(fd, "com.apple.x", "2", 1, 0), 0);
    ASSERT_EQ(::unlink((m_dir / "file").c_str()), 0);
    ASSERT_EQ(::fsetxattr(fd, "com.apple.y", "3", 1, 0), 0);
    ASSERT_EQ(::close(fd), 0);
    EXPECT_FALSE(fs::exists(recordPath(id)));
}

// The same for a file that only a reader holds: a change it makes after the
// last name went is not stored where any file could find it.
TEST_F(VolumeRecordWrites, ARemovedFileKeepsNoRecordAfterAReaderChangesIt) {
    writeFile(m_dir / "file", "content");
    const int fd = ::open((m_dir / "file").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fsetxattr(fd, "com.apple.x", "1", 1, 0), 0);
    const std::string id = idOf("file");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(fs::exists(recordPath(id)));
    ASSERT_EQ(::unlink((m_dir / "file").c_str()), 0);
    EXPECT_FALSE(fs::exists(recordPath(id)));
    ASSERT_EQ(::fsetxattr(fd, "com.apple.x", "2", 1, 0), 0);
    ASSERT_EQ(::fsetxattr(fd, "com.apple.y", std::string(5000, 'y').data(), 5000, 0), 0);
    char value[8] = {};
    EXPECT_EQ(::fgetxattr(fd, "com.apple.x", value, sizeof value), 1);
    EXPECT_EQ(value[0], '2');
    ASSERT_EQ(::close(fd), 0);
    EXPECT_FALSE(fs::exists(recordPath(id)));
    EXPECT_TRUE(fs::is_empty(m_volume->backing() / ".brisma-volume" / "meta"));
}

// The volume keeps a record's file open only while its file is: after many
// files were open at once, each with its attributes changed, and then
// closed, it holds no more descriptors than before.
TEST_F(VolumeRecordWrites, RecordFilesAreLetGoWhenTheirFilesClose) {
    const auto volumeFds = [&] {
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& entry :
             fs::directory_iterator("/proc/" + std::to_string(m_volume->pid()) + "/fd")) {
            ++count;
        }
        return count;
    };
    constexpr int kFiles = 64;
    for (int i = 0; i < kFiles; ++i)
        writeFile(m_dir / ("file-" + std::to_string(i)), "content");
    set("file-0", "com.apple.x", "0");
    const std::size_t before = volumeFds();
    // Files made ahead, flushes in flight and folders come and go meanwhile:
    // a few, never one per file.
    constexpr std::size_t kSlack = kFiles / 4;
    std::vector<int> fds;
    for (int i = 0; i < kFiles; ++i) {
        const int fd = ::open((m_dir / ("file-" + std::to_string(i))).c_str(), i % 2 == 0 ? O_RDONLY : O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::fsetxattr(fd, "com.apple.x", "1", 1, 0), 0);
        ASSERT_EQ(::fsync(fd), 0);
        fds.push_back(fd);
    }
    EXPECT_GE(volumeFds(), before + kFiles);
    for (const int fd : fds)
        ASSERT_EQ(::close(fd), 0);
    // Releases reach the volume after close() returns; the limit only ends
    // a hung test.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (volumeFds() > before + kSlack && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_LE(volumeFds(), before + kSlack);
    for (int i = 0; i < kFiles; ++i)
        EXPECT_EQ(diskValue("file-" + std::to_string(i), "com.apple.x"), "1") << i;
}

// The replacement by a work file puts everything the writer set on the disk
// before the rename, and takes the work file's marker off it in the same
// step: a volume killed before the writer closes leaves the new file whole
// and unmarked.
TEST_F(VolumeRecordWrites, TheReplacementStoresTheNewRecordWithoutTheMarkerBeforeItReturns) {
    writeFile(m_dir / "file", "old");
    pf::FileStatus before;
    ASSERT_EQ(pf::lstat((m_dir / "file").c_str(), &before), 0);
    const int dir = ::open(m_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    ASSERT_EQ(pf::createMarkedWorkFile(dir, "file.slimtmp"), 0);
    const int work = ::openat(dir, "file.slimtmp", O_WRONLY | O_CLOEXEC);
    ::close(dir);
    ASSERT_GE(work, 0);
    ASSERT_EQ(diskValue("file.slimtmp", "com.quillhart.tolvane.slimtmp"), std::string("\x01", 1));
    ASSERT_EQ(::write(work, "new", 3), 3);
    set("file.slimtmp", "com.apple.x", "set while writing");
    ASSERT_EQ(pf::replaceWithWorkFile(work, "file", before), 0);
    EXPECT_EQ(diskValue("file", "com.apple.x"), "set while writing");
    EXPECT_EQ(diskValue("file", "com.quillhart.tolvane.slimtmp"), std::nullopt);
    m_volume->kill();
    ::close(work);
    m_volume->restart();
    EXPECT_EQ(readFile(m_dir / "file"), "new");
    EXPECT_EQ(servedValue("file", "com.apple.x"), "set while writing");
}

// A work file is new when its name appears, also when the volume made its
// file ahead while it sat idle: empty, 0600, carrying its marker on the disk,
// showing the time it was asked for, and one work file never shares its file
// with another.
TEST_F(VolumeRecordWrites, AWorkFileAskedForAfterAPauseIsNewAndShowsTheTimeOfTheAsk) {
    const int dir = ::open(m_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    ASSERT_EQ(pf::createMarkedWorkFile(dir, "first.slimtmp"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    timespec before{};
    ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &before), 0);
    before.tv_sec -= 1;  // the file system's clock is coarser than this one
    ASSERT_EQ(pf::createMarkedWorkFile(dir, "second.slimtmp"), 0);
    ::close(dir);
    struct stat first {
    }, second{};
    ASSERT_EQ(::stat((m_dir / "first.slimtmp").c_str(), &first), 0);
    ASSERT_EQ(::stat((m_dir / "second.slimtmp").c_str(), &second), 0);
    EXPECT_NE(first.st_ino, second.st_ino);
    EXPECT_EQ(second.st_size, 0);
    EXPECT_EQ(second.st_nlink, 1U);
    EXPECT_EQ(second.st_mode & 07777, 0600U);
    EXPECT_EQ(second.st_uid, ::getuid());
    EXPECT_GE(second.st_mtim.tv_sec, before.tv_sec);
    EXPECT_GE(second.st_ctim.tv_sec, before.tv_sec);
    EXPECT_EQ(diskValue("second.slimtmp", "com.quillhart.tolvane.slimtmp"), std::string("\x01", 1));
    EXPECT_NE(idOf("first.slimtmp"), idOf("second.slimtmp"));
    // Each is a file of its own: writing one leaves the other empty.
    writeFile(m_dir / "first.slimtmp", "first");
    EXPECT_EQ(readFile(m_dir / "second.slimtmp"), "");
}

// An fsync flushes the record and the fork only when they changed since
// they were last flushed; a file whose writer only adds data costs one flush
// per fsync.
TEST(VolumeRecordFlushes, AnFsyncFlushesTheRecordOnlyWhenItChangedSinceTheLastOne) {
    TOLVANE_REQUIRE_FUSE();
    ::setenv("BRISMA_VOLUME_TRACE", "1", 1);
    // In the foreground, where its trace reaches the log.
    tolvane::testsupport::MountedVolume volume(tolvane::testsupport::MountedVolume::Mode::foreground);
    ::unsetenv("BRISMA_VOLUME_TRACE");
    const fs::path file = volume.path() / "file";
    writeFile(file, "content");
    ASSERT_EQ(::setxattr(file.c_str(), "com.apple.x", "1", 1, 0), 0);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    const std::string suffix = " " + std::to_string(st.st_ino);
    std::size_t logged = volume.logText().size();
    const auto stepsSince = [&] {
        std::vector<std::string> steps;
        std::istringstream lines(volume.logText().substr(logged));
        const std::string prefix = "brisma-volume: trace ";
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with(prefix) && line.ends_with(suffix))
                steps.push_back(line.substr(prefix.size(), line.size() - prefix.size() - suffix.size()));
        }
        logged = volume.logText().size();
        return steps;
    };
    const std::vector<std::string> all{"sync-data", "sync-record"};
    const std::vector<std::string> dataOnly{"sync-data"};

    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "+", 1), 1);
    ASSERT_EQ(::fsync(fd), 0);
    EXPECT_EQ(stepsSince(), all);  // changed before this fsync
    ASSERT_EQ(::write(fd, "+", 1), 1);
    ASSERT_EQ(::fsync(fd), 0);
    EXPECT_EQ(stepsSince(), dataOnly);
    ASSERT_EQ(::fsetxattr(fd, "com.apple.x", "2", 1, 0), 0);
    ASSERT_EQ(::fsync(fd), 0);
    EXPECT_EQ(stepsSince(), all);
    ASSERT_EQ(::fsync(fd), 0);
    EXPECT_EQ(stepsSince(), dataOnly);
    ::close(fd);
}

}  // namespace

// The replaced file's record goes after the replacement is answered, and
// only once the rename is on the disk: each replacement logs the drop after
// its folder flush, and no record of a replaced file is left. The caller
// closes its work file at once (the kernel may forget the file while the
// volume still drops the old record).
TEST(VolumeRecordFlushes, AReplacedFilesRecordGoesAfterTheAnswerOnceTheRenameIsOnTheDisk) {
    TOLVANE_REQUIRE_FUSE();
    ::setenv("BRISMA_VOLUME_TRACE", "1", 1);
    // In the foreground, where its trace reaches the log.
    tolvane::testsupport::MountedVolume volume(tolvane::testsupport::MountedVolume::Mode::foreground);
    ::unsetenv("BRISMA_VOLUME_TRACE");
    const fs::path records = volume.backing() / ".brisma-volume" / "meta";
    const int dir = ::open(volume.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    std::vector<std::string> oldIds;
    std::vector<std::string> suffixes;
    const std::size_t logged = volume.logText().size();
    for (int i = 0; i < 20; ++i) {
        const std::string name = "file" + std::to_string(i);
        writeFile(volume.path() / name, "old");
        ASSERT_EQ(::setxattr((volume.path() / name).c_str(), "com.apple.x", "old", 3, 0), 0);
        char id[64] = {};
        ASSERT_GT(::getxattr((volume.backing() / name).c_str(), kIdAttribute, id, sizeof id), 0);
        oldIds.emplace_back(id);
        pf::FileStatus before;
        ASSERT_EQ(pf::lstat((volume.path() / name).c_str(), &before), 0);
        ASSERT_EQ(pf::createMarkedWorkFile(dir, (name + ".slimtmp").c_str()), 0);
        const int work = ::openat(dir, (name + ".slimtmp").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(work, 0);
        ASSERT_EQ(::write(work, "new", 3), 3);
        struct stat st {};
        ASSERT_EQ(::fstat(work, &st), 0);
        suffixes.push_back(" " + std::to_string(st.st_ino));
        ASSERT_EQ(pf::replaceWithWorkFile(work, name.c_str(), before), 0) << std::strerror(errno);
        ::close(work);
        EXPECT_EQ(readFile(volume.path() / name), "new");
    }
    ::close(dir);
    const auto recordsLeft = [&] {
        std::size_t left = 0;
        for (const std::string& id : oldIds)
            left += fs::exists(records / id) ? 1 : 0;
        return left;
    };
    // The step is logged just after its record goes: wait for both.
    const auto dropsLogged = [&] {
        const std::string log = volume.logText().substr(logged);
        std::size_t count = 0;
        for (std::size_t at = log.find("drop-replaced-record"); at != std::string::npos;
             at = log.find("drop-replaced-record", at + 1))
            ++count;
        return count;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((recordsLeft() > 0 || dropsLogged() < oldIds.size()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(recordsLeft(), 0u);
    // Each work file's inode is its own until its replacement is done: the
    // steps logged for it are that replacement's.
    const std::string log = volume.logText().substr(logged);
    const std::vector<std::string> expected{"sync-data", "sync-record", "rename", "sync-directory",
                                            "drop-replaced-record"};
    for (const std::string& suffix : suffixes) {
        std::vector<std::string> steps;
        std::istringstream lines(log);
        const std::string prefix = "brisma-volume: trace ";
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with(prefix) && line.ends_with(suffix))
                steps.push_back(line.substr(prefix.size(), line.size() - prefix.size() - suffix.size()));
        }
        EXPECT_EQ(steps, expected) << suffix;
    }
}
