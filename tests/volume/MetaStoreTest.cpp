#include "volume/MetaStore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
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

}  // namespace
