// Where a volume started in the background reports: to the systemd journal,
// since its standard error leads to /dev/null.

#include "compression/codec/DecmpfsResourceFork.h"
#include "platform/Platform.h"
#include "support/MountedVolume.h"
#include "volume/VolumeTestUtil.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/xattr.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

namespace {

using namespace tolvane::volumetest;
using tolvane::testsupport::MountedVolume;
namespace fs = std::filesystem;
namespace pf = tolvane::platform;

// Runs `body` on a thread of its own in a private mount namespace whose
// /run is empty but for a journal socket the test reads (`journal`): the
// volume started there reports into it. Returns why it cannot, or "".
std::string withPrivateJournal(const std::function<void(int journal)>& body) {
    std::string skip;
    std::thread thread([&] {
        // Only this thread (and what it starts) leaves the test's namespace.
        if (::unshare(CLONE_NEWNS) != 0) {
            skip = std::string("no private mount namespace here: ") + std::strerror(errno);
            return;
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) {
            skip = std::string("cannot mount a private /run: ") + std::strerror(errno);
            return;
        }
        fs::create_directories("/run/systemd/journal");
        const int journal = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(journal, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, "/run/systemd/journal/socket");
        ASSERT_EQ(::bind(journal, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        body(journal);
        ::close(journal);
    });
    thread.join();
    return skip;
}

// The next entry sent to `journal` within 10 s, as its fields, or none.
std::vector<std::string> nextEntry(int journal) {
    pollfd wait{journal, POLLIN, 0};
    if (::poll(&wait, 1, 10'000) != 1)
        return {};
    std::string datagram(65536, '\0');
    const ssize_t n = ::recv(journal, datagram.data(), datagram.size(), 0);
    datagram.resize(static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    std::vector<std::string> fields;
    for (std::size_t at = 0; at < datagram.size();) {
        const std::size_t end = std::min(datagram.find('\n', at), datagram.size());
        fields.push_back(datagram.substr(at, end - at));
        at = end + 1;
    }
    return fields;
}

TEST(VolumeJournal, InTheBackgroundADamagedFilesReportReachesTheJournal) {
    TOLVANE_REQUIRE_FUSE();
    const std::string skip = withPrivateJournal([](int journal) {
        MountedVolume volume;  // started as users start it, in the background
        const std::string content = patternText(300'000, 5);
        const auto encoded =
            tolvane::codec::DecmpfsResourceFork::encodeLZFSE(std::as_bytes(std::span(content.data(), content.size())));
        const std::string fork(reinterpret_cast<const char*>(encoded.data()), encoded.size());
        const fs::path file = volume.path() / "fork.txt";
        writeFile(file, "");
        const std::string attribute = decmpfsHeader(kLzfseRsrc, content.size());
        ASSERT_EQ(pf::setxattr(file.c_str(), pf::kDecmpfsXattr, attribute.data(), attribute.size(), 0, 0), 0);
        ASSERT_EQ(pf::setxattr(file.c_str(), pf::kResourceForkXattr, fork.data(), fork.size(), 0, 0), 0);
        ASSERT_EQ(pf::chflags(file.c_str(), pf::UF_COMPRESSED), 0);
        ASSERT_EQ(readFile(file), content);

        // One bit flipped in a chunk of the stored fork, while no volume runs.
        char id[64] = {};
        ASSERT_GT(::getxattr((volume.backing() / "fork.txt").c_str(), kIdAttribute, id, sizeof id), 0);
        volume.kill();
        {
            std::fstream stored(volume.backing() / ".brisma-volume" / "forks" / id,
                                std::ios::in | std::ios::out | std::ios::binary);
            stored.seekg(static_cast<std::streamoff>(fork.size() / 2));
            const char old = static_cast<char>(stored.get());
            stored.seekp(static_cast<std::streamoff>(fork.size() / 2));
            stored.put(static_cast<char>(old ^ 0x10));
            ASSERT_TRUE(stored.good());
        }
        volume.restart();
        ASSERT_EQ(volume.mode(), MountedVolume::Mode::background);
        EXPECT_EQ(readErrno(file), EIO);

        const std::vector<std::string> entry = nextEntry(journal);
        ASSERT_FALSE(entry.empty()) << "nothing reached the journal";
        EXPECT_NE(entry.at(0).find("MESSAGE="), std::string::npos);
        EXPECT_NE(entry.at(0).find("/fork.txt cannot be read at "), std::string::npos) << entry.at(0);
        EXPECT_NE(std::find(entry.begin(), entry.end(), "PRIORITY=3"), entry.end());
        EXPECT_NE(std::find(entry.begin(), entry.end(), "SYSLOG_IDENTIFIER=brisma-volume"), entry.end());
        // Nothing of it went to where its standard error once led.
        EXPECT_EQ(volume.logText(), "");
    });
    if (!skip.empty())
        GTEST_SKIP() << skip;
}

}  // namespace
