// The data directory (its store names every registered place) and the
// settings are their owner's alone, whatever the umask.

#include "app/AppContext.h"
#include "app/UserDefaults.h"
#include "models/ModelContainer.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace tolvane;

namespace {

// The mask drops the file type bits but keeps setuid, setgid and sticky, so a stray one of these
// fails the comparison too. A path that cannot be read yields 07777, which matches neither 0700
// nor 0600: a missing file fails the test instead of passing unnoticed.
mode_t modeOf(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

// A permissive umask for the life of the object.
class PermissiveUmask {
public:
    // With a mask of 0 the kernel takes nothing away from the mode a file is created with, so
    // private modes can come only from the code under test. The mask belongs to the whole process,
    // hence the restore.
    PermissiveUmask() : m_old(::umask(0)) {}
    ~PermissiveUmask() { ::umask(m_old); }
    // A copy would put the old mask back at its own end, while the first object still counts on 0.
    PermissiveUmask(const PermissiveUmask&) = delete;
    PermissiveUmask& operator=(const PermissiveUmask&) = delete;

private:
    mode_t m_old;
};

}  // namespace

TEST(UserDataPrivacy, TheStoreAndTheJournalsSqliteMakesAreTheOwnersAlone) {
    QTemporaryDir scratch;
    const fs::path dataHome = scratch.path().toStdString();
    ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    const PermissiveUmask umask;
    const fs::path store = app::makeStoreURL();
    {
        // The block closes the container before the modes are loosened below.
        const auto container = models::makeModelContainer(store);
        // Open: the store's write-ahead log and its shared memory are there.
        ASSERT_TRUE(fs::exists(store.native() + "-wal"));
        // Without these two assertions the loop below could pass having seen the store alone.
        ASSERT_TRUE(fs::exists(store.native() + "-shm"));
        EXPECT_EQ(modeOf(store.parent_path()), 0700u);
        for (const auto& entry : fs::directory_iterator(store.parent_path()))
            EXPECT_EQ(modeOf(entry.path()), 0600u) << entry.path();
    }
    // What a permissive umask made before is tightened at the next start.
    fs::permissions(store.parent_path(), fs::perms::all);
    fs::permissions(store, fs::perms::all);
    for (const char* journal : {"-wal", "-shm", "-journal"}) {
        // Opening for writing creates whichever of these is absent once the container is closed,
        // "-journal" included. The stream is a temporary, closed before the mode is set to 0777.
        std::ofstream(store.native() + journal);
        fs::permissions(store.native() + journal, fs::perms::all);
    }
    // No container is opened this time, so this call alone has to bring 0777 back to 0700 for the
    // folder and 0600 for each file, and still return the same path.
    EXPECT_EQ(app::makeStoreURL(), store);
    EXPECT_EQ(modeOf(store.parent_path()), 0700u);
    for (const auto& entry : fs::directory_iterator(store.parent_path()))
        EXPECT_EQ(modeOf(entry.path()), 0600u) << entry.path();
    ::unsetenv("XDG_DATA_HOME");
}

TEST(UserDataPrivacy, SettingsMadeOrKeptAreTheOwnersAloneThroughQtsWrites) {
    QTemporaryDir scratch;
    const fs::path folder = fs::path(scratch.path().toStdString()) / "quillhart";
    const fs::path file = folder / "Tolvane.conf";
    const PermissiveUmask umask;
    // The order matters: the second pass loosens the folder and file that the first one left
    // behind.
    for (const bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "existing" : "new");
        if (existed) {
            fs::permissions(folder, fs::perms::all);
            fs::permissions(file, fs::perms::all);
        }
        {
            // The settings object writes its pending changes when destroyed, so the block ends
            // before the modes are checked: they are those after Qt's own write.
            QSettings settings(QString::fromStdString(file.string()), QSettings::NativeFormat);
            EXPECT_FALSE(app::makeUserDefaultsPrivate(settings));
            settings.setValue(QStringLiteral("launchCount"), existed ? 2 : 1);
        }
        EXPECT_EQ(modeOf(folder), 0700u);
        EXPECT_EQ(modeOf(file), 0600u);
        const QSettings readBack(QString::fromStdString(file.string()), QSettings::NativeFormat);
        // The value differs per pass, 1 and then 2, so a second write that never reached the file
        // would show here.
        EXPECT_EQ(readBack.value(QStringLiteral("launchCount")).toInt(), existed ? 2 : 1);
    }
}
