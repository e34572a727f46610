#include "volume/MetaStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/resource.h>
#include <vector>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using tolvane::volume::encodeRecord;
using tolvane::volume::MetaRecord;
using tolvane::volume::MetaStore;

class MetaStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/brisma-metastore-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
        m_rootFd = ::open(m_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(m_rootFd, 0);
    }
    void TearDown() override {
        ::close(m_rootFd);
        fs::remove_all(m_dir);
    }
    fs::path m_dir;
    int m_rootFd = -1;
};

// Small records travel in an attribute of the sidecar, large ones in its
// bytes, and sidecars that hold their record in their bytes (as every large
// one, and all of those written before) load as well.
TEST_F(MetaStoreTest, RecordsOfAnySizeAndEitherFormLoad) {
    const MetaStore store(m_rootFd);
    for (const std::size_t valueSize : {std::size_t{0}, std::size_t{3000}, std::size_t{3100}, std::size_t{200000}}) {
        MetaRecord record;
        record.ino = 5;
        record.flags = 0x20;
        record.set("com.apple.x", std::string(valueSize, 'v'));
        const std::string id = MetaStore::newId();
        store.save(id, record);
        record.flags = 0;  // a replacement, in the same form or the other one
        store.save(id, record);
        const auto back = store.load(id);
        ASSERT_TRUE(back) << valueSize;
        EXPECT_EQ(encodeRecord(*back), encodeRecord(record)) << valueSize;
    }
    MetaRecord record;
    record.ino = 6;
    record.set("com.apple.y", "old form");
    const std::string id = MetaStore::newId();
    std::ofstream(m_dir / ".brisma-volume" / "meta" / id, std::ios::binary) << encodeRecord(record);
    const auto back = store.load(id);
    ASSERT_TRUE(back);
    EXPECT_EQ(encodeRecord(*back), encodeRecord(record));
}

// A record that exists is updated in its own file (no new file per update),
// whichever form the update and the record before it take; one that went
// with its file is not brought back by a late update.
TEST_F(MetaStoreTest, UpdatesKeepTheRecordFileAndNeverBringBackARemovedRecord) {
    const MetaStore store(m_rootFd);
    const fs::path file = m_dir / ".brisma-volume" / "meta" / MetaStore::newId();
    const std::string id = file.filename();
    const auto inode = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(file.c_str(), &st), 0);
        return st.st_ino;
    };
    const auto check = [&](const MetaRecord& record) {
        const auto back = store.load(id);
        ASSERT_TRUE(back);
        EXPECT_EQ(encodeRecord(*back), encodeRecord(record));
    };
    MetaRecord record;
    record.ino = 7;
    record.set("com.apple.x", "first");
    store.save(id, record);
    const ino_t first = inode();
    record.set("com.apple.x", "second");
    store.save(id, record);
    check(record);
    EXPECT_EQ(inode(), first);
    record.set("com.apple.x", std::string(200000, 'v'));  // too large for the attribute
    ASSERT_TRUE(store.replace(id, record));
    check(record);
    const ino_t large = inode();
    record.set("com.apple.x", "small again");  // over a file holding bytes
    ASSERT_TRUE(store.replace(id, record));
    check(record);
    EXPECT_EQ(inode(), large);

    store.remove(id);
    EXPECT_FALSE(store.replace(id, record));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(store.load(id));
    EXPECT_TRUE(fs::is_empty(m_dir / ".brisma-volume" / "tmp"));
}

// A record file held by its updater is the record's current file through
// every kind of update (in place, written aside and renamed, new); through
// it a record removed with its file's last link is never made again, and
// a flush reaches exactly the files that hold the record and its fork.
TEST_F(MetaStoreTest, AHeldRecordFileFollowsItsRecordAndNeverBringsBackARemovedOne) {
    const MetaStore store(m_rootFd);
    const fs::path meta = m_dir / ".brisma-volume" / "meta";
    const auto sameFile = [](const MetaStore::RecordFile& file, const fs::path& path) {
        struct stat held {
        }, named{};
        return file && ::fstat(file->get(), &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
               held.st_ino == named.st_ino && held.st_dev == named.st_dev;
    };
    const std::string id = MetaStore::newId();
    MetaRecord record;
    record.ino = 9;
    record.set("com.apple.x", "new");
    MetaStore::RecordFile file;
    store.saveNew(id, record, &file);
    ASSERT_TRUE(sameFile(file, meta / id));
    for (const std::size_t size : {std::size_t{10}, std::size_t{200000}, std::size_t{20}}) {
        SCOPED_TRACE(size);
        record.set("com.apple.x", std::string(size, 'v'));
        store.save(id, record, &file);
        EXPECT_TRUE(sameFile(file, meta / id));
        MetaStore::RecordFile loaded;
        const auto byName = store.load(id, &loaded);
        ASSERT_TRUE(byName);
        EXPECT_EQ(encodeRecord(*byName), encodeRecord(record));
        const auto throughHeld = store.load(id, &file);
        ASSERT_TRUE(throughHeld);
        EXPECT_EQ(encodeRecord(*throughHeld), encodeRecord(record));
    }

    MetaStore::SyncTargets targets = store.syncTargets(id, file, false);
    ASSERT_EQ(targets.files.size(), 1u);
    EXPECT_EQ(targets.files[0], file);
    EXPECT_EQ(targets.folders.size(), 1u);
    store.writeFork(id, "fork bytes", false);
    targets = store.syncTargets(id, file, true);
    ASSERT_EQ(targets.files.size(), 2u);
    EXPECT_TRUE(sameFile(targets.files[1], m_dir / ".brisma-volume" / "forks" / id));
    EXPECT_EQ(store.syncTargets(id).files.size(), 2u);

    store.remove(id);
    for (const std::size_t size : {std::size_t{10}, std::size_t{200000}}) {
        record.set("com.apple.x", std::string(size, 'w'));
        store.save(id, record, &file);
        (void)store.replace(id, record, &file);
        EXPECT_FALSE(fs::exists(meta / id)) << size;
    }
    EXPECT_TRUE(fs::is_empty(meta));
    EXPECT_TRUE(fs::is_empty(m_dir / ".brisma-volume" / "tmp"));
}

// The store holds no more record files than its share of the descriptor
// limit; beyond it every call still works, through the record's name.
TEST_F(MetaStoreTest, HeldRecordFilesStayWithinTheirShareOfTheDescriptorLimit) {
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    const rlimit low{std::min<rlim_t>(160, old.rlim_max), old.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::optional<MetaStore> store;
    store.emplace(m_rootFd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    const std::size_t budget = static_cast<std::size_t>(low.rlim_cur) / 8;
    std::vector<MetaStore::RecordFile> files(3 * budget);
    std::vector<std::string> ids;
    MetaRecord record;
    for (std::size_t i = 0; i < files.size(); ++i) {
        record.ino = i;
        ids.push_back(MetaStore::newId());
        store->saveNew(ids.back(), record, &files[i]);
        EXPECT_LE(store->heldRecordFiles(), budget);
    }
    EXPECT_EQ(store->heldRecordFiles(), budget);
    EXPECT_EQ(static_cast<std::size_t>(std::count_if(files.begin(), files.end(), [](const auto& f) { return !!f; })),
              budget);
    for (std::size_t i = 0; i < files.size(); ++i) {
        record.ino = 1000 + i;
        ASSERT_TRUE(store->replace(ids[i], record, &files[i]));
        const auto back = store->load(ids[i]);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->ino, 1000 + i);
    }
    files.clear();
    EXPECT_EQ(store->heldRecordFiles(), 0u);
}

// A program that makes its store and then goes into the background (a fork
// whose parent exits at once) still finds the ids of its files: nothing the
// store keeps names the process that made it.
TEST_F(MetaStoreTest, IdsAreFoundAfterAForkWhoseParentHasExited) {
    const fs::path file = m_dir / "file";
    std::ofstream(file) << "content";
    int result[2];
    ASSERT_EQ(::pipe2(result, O_CLOEXEC), 0);
    const pid_t maker = ::fork();
    ASSERT_GE(maker, 0);
    if (maker == 0) {
        // The process that makes the store and reads through it once.
        char outcome = 'm';
        try {
            const MetaStore store(m_rootFd);
            const int made = ::open(file.c_str(), O_PATH | O_CLOEXEC);
            const std::string id = MetaStore::newId();
            store.writeId(made, id);
            if (store.readId(made) == id) {
                const pid_t parent = ::getpid();
                const pid_t server = ::fork();
                if (server == 0) {
                    // The one that serves, once its parent is gone.
                    for (int i = 0; i < 2000 && ::getppid() == parent; ++i)
                        ::usleep(1000);
                    outcome = store.readId(made) == id ? 'y' : 'n';
                    (void)::write(result[1], &outcome, 1);
                    ::_exit(0);
                }
                ::_exit(server > 0 ? 0 : 1);
            }
        } catch (...) {
        }
        (void)::write(result[1], &outcome, 1);
        ::_exit(1);
    }
    ::close(result[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(maker, &status, 0), maker);
    char outcome = 0;
    ASSERT_EQ(::read(result[0], &outcome, 1), 1);
    ::close(result[0]);
    EXPECT_EQ(outcome, 'y');
}

}  // namespace
