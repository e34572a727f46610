/*
 * Tests the way from a dropped or chosen path to a registration. Encoded URLs are first turned
 * into local paths byte for byte; RegistrationFlow then sorts the paths of one gesture into files
 * to register, folders that need a sheet, cloud places that need a warning, and missing paths to
 * report. The fixture replaces registration and cloud detection with lambdas that record each
 * batch, so a test reads the outcome from the batches, the signals and the current sheet. Sheets
 * queue up, and the next one appears only when the current one is closed, continued or cancelled.
 */
#include "views/main/DroppedPaths.h"
#include "views/main/RegistrationFlow.h"
#include "views/main/RegistrationTexts.h"

#include "registration/Errors.h"
#include "support/ScratchDirectory.h"

#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

#include <fstream>

namespace tolvane::views {
namespace {

using registration::CloudService;
using registration::ItemKind;
using registration::PlaceRequest;
using registration::RegistrationOutcome;

// Paths are compared as bytes because a file name need not be valid UTF-8: %E9 alone must stay the
// single byte E9. Query and fragment are cut before decoding, so q%3Fx?query#frag gives q?x. A
// host other than localhost, another scheme, a relative reference or an encoded NUL gives no path.
TEST(DroppedPaths, KeepTheBytesOfLocalFileUrlsAndLeaveOthersOut) {
    struct Case {
        QByteArray url;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"file:///tmp/a%20b", "/tmp/a b"},
        {"file:///tmp/caf%E9", std::string("/tmp/caf\xE9")},
        {"file:///tmp/%E5%86%99%E7%9C%9F", "/tmp/写真"},
        {"file://localhost/tmp/x", "/tmp/x"},
        {"file:/tmp/y", "/tmp/y"},
        {"FILE:///tmp/z", "/tmp/z"},
        {"file:///tmp/q%3Fx?query#frag", "/tmp/q?x"},
        {"file://server/share/x", std::nullopt},
        {"http://example.com/a", std::nullopt},
        {"https:///tmp/a", std::nullopt},
        {"file:///tmp/nul%00byte", std::nullopt},
        {"relative/path", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto path = localPathFromEncodedUrl(c.url);
        if (c.path) {
            // Stops before the optional is read, since *path without a value would be undefined.
            ASSERT_TRUE(path) << c.url.constData();
            EXPECT_EQ(path->native(), *c.path) << c.url.constData();
        } else {
            EXPECT_FALSE(path) << c.url.constData();
        }
    }
    // Through QUrl the undecodable byte survives too.
    const auto viaQUrl = localPathFromUrl(QUrl::fromEncoded("file:///tmp/caf%E9"));
    ASSERT_TRUE(viaQUrl);
    EXPECT_EQ(viaQUrl->native(), std::string("/tmp/caf\xE9"));

    // A list with CRLF line ends, as in text/uri-list. The comment, the http entry and the blank
    // line drop out without ending the list, and the two file entries keep their order.
    const QByteArray list = "# comment\r\nfile:///a\r\nhttp://x/y\r\n\r\nfile:///b%20c\r\n";
    const auto paths = localPathsFromUriList(list);
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0], "/a");
    EXPECT_EQ(paths[1], "/b c");
}

// Sets up real files and folders, since the flow treats existing, missing, file and directory
// paths differently. A new scratch directory per test keeps the changes of one test from another.
class RegistrationFlowTest : public ::testing::Test {
protected:
    RegistrationFlowTest() {
        std::filesystem::create_directories(scratch / "folderA");
        std::filesystem::create_directories(scratch / "folderB");
        std::filesystem::create_directories(scratch / "cloud" / "folder");
        touch(scratch / "file.txt");
        touch(scratch / "cloud" / "file.txt");
    }

    static void touch(const std::filesystem::path& path) { std::ofstream(path) << "x"; }

    RegistrationFlowEnvironment environment() {
        RegistrationFlowEnvironment env;
        // Stands in for registration. The outcomes have the same number and order as the places,
        // and with failure set each place fails with that one exception.
        env.registerPlaces = [this](std::span<const PlaceRequest> places) {
            // A span does not own its elements, so they are copied. One entry per call lets a test
            // tell one batch of two files from two batches.
            batches.emplace_back(places.begin(), places.end());
            std::vector<RegistrationOutcome> outcomes;
            for (const PlaceRequest& place : places) {
                if (failure) {
                    outcomes.emplace_back(registration::RegistrationFailed{failure});
                } else if (place.url == scratch / "dup.txt") {
                    outcomes.emplace_back(registration::SkipDuplicate{place.url});
                } else {
                    outcomes.emplace_back(registration::WillRegister{place.url, place.kind, place.includeSubfolders});
                }
            }
            return outcomes;
        };
        env.detectCloud = [this](const std::filesystem::path& path) -> std::optional<CloudService> {
            const std::string prefix = (scratch / "cloud").native();
            // True when the path text starts with the prefix, so the cloud folder and what lies
            // below it count as one service.
            if (path.native().rfind(prefix, 0) == 0) {
                return CloudService::dropbox;
            }
            return std::nullopt;
        };
        return env;
    }

    testsupport::ScratchDirectory scratch;
    std::vector<std::vector<PlaceRequest>> batches;
    std::exception_ptr failure;
};

// What one gesture leaves: the sheets in order, the error texts, the batches.
TEST_F(RegistrationFlowTest, RoutesEachPathOfAGesture) {
    RegistrationFlow flow(environment());
    QSignalSpy errors(&flow, &RegistrationFlow::errorOccurred);
    QSignalSpy registered(&flow, &RegistrationFlow::registered);
    QSignalSpy sheetChanges(&flow, &RegistrationFlow::currentSheetChanged);

    // A file registers at once, alone and silently.
    flow.handleAddedPaths({scratch / "file.txt"});
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0], (std::vector<PlaceRequest>{{scratch / "file.txt", ItemKind::file, false}}));
    EXPECT_EQ(registered.size(), 1);
    EXPECT_EQ(errors.size(), 0);
    EXPECT_FALSE(flow.currentSheet());

    // A duplicate shows nothing and announces no new item.
    touch(scratch / "dup.txt");
    flow.handleAddedPaths({scratch / "dup.txt"});
    // The count stays at 1 from the first file: a skipped duplicate does reach registerPlaces but
    // is not announced.
    EXPECT_EQ(registered.size(), 1);
    EXPECT_EQ(errors.size(), 0);

    // Two folders, a missing path, a file and another missing path: both
    // sheets in order, one message with both missing lines, one batch.
    batches.clear();
    flow.handleAddedPaths(
        {scratch / "folderA", scratch / "gone one", scratch / "file.txt", scratch / "folderB", scratch / "写真 2"});
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0][0].toString(), QStringLiteral("見つかりません: ") + displayPath(scratch / "gone one") +
                                           QStringLiteral("\n見つかりません: ") + displayPath(scratch / "写真 2"));
    // Only file.txt is registered at once; the folders wait for their sheets and the missing paths
    // never become requests.
    EXPECT_EQ(batches.size(), 1u);
    EXPECT_EQ(sheetChanges.size(), 1);
    ASSERT_TRUE(flow.currentSheet());
    EXPECT_EQ(std::get<FolderToRegister>(*flow.currentSheet()).url, scratch / "folderA");
    // The count includes the sheet on screen: folderA is shown and folderB is behind it.
    EXPECT_EQ(flow.waitingSheetCount(), 2u);
    flow.closeFolderRegistration();
    EXPECT_EQ(std::get<FolderToRegister>(*flow.currentSheet()).url, scratch / "folderB");
    flow.closeFolderRegistration();
    EXPECT_FALSE(flow.currentSheet());
    // One change when folderA appears, one when folderB replaces it and one when the last sheet
    // goes.
    EXPECT_EQ(sheetChanges.size(), 3);
}

// Both kinds of cloud place are held back until the user answers, and the answers come one at a
// time in the order of the gesture.
TEST_F(RegistrationFlowTest, CloudPlacesAreWarnedAboutFirst) {
    RegistrationFlow flow(environment());
    flow.handleAddedPaths({scratch / "cloud" / "file.txt", scratch / "cloud" / "folder"});
    EXPECT_TRUE(batches.empty());

    // The file: "それでも登録" registers it without a sheet.
    auto warning = std::get<PendingCloudWarning>(*flow.currentSheet());
    EXPECT_EQ(warning.url, (scratch / "cloud" / "file.txt").native());
    EXPECT_EQ(warning.service, CloudService::dropbox);
    EXPECT_FALSE(warning.isDirectory);
    flow.continueCloudRegistration();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].front().url, scratch / "cloud" / "file.txt");

    // The folder: "それでも登録" opens its sheet, by the flag taken when it was chosen.
    warning = std::get<PendingCloudWarning>(*flow.currentSheet());
    EXPECT_TRUE(warning.isDirectory);
    // With the folder gone, a new look at the disk could no longer tell that it was a directory;
    // the folder sheet has to open all the same.
    std::filesystem::remove_all(scratch / "cloud" / "folder");
    flow.continueCloudRegistration();
    const auto folder = std::get<FolderToRegister>(*flow.currentSheet());
    EXPECT_EQ(folder.url, scratch / "cloud" / "folder");
    // Still only the batch of the file: opening the folder sheet registers nothing by itself.
    EXPECT_EQ(batches.size(), 1u);
    flow.closeFolderRegistration();

    // "キャンセル" registers nothing.
    flow.handleAddedPaths({scratch / "cloud" / "file.txt"});
    flow.cancelCloudRegistration();
    EXPECT_FALSE(flow.currentSheet());
    EXPECT_EQ(batches.size(), 1u);
}

// Both files fail with the same exception and so with the same text, which must be shown once and
// not twice.
TEST_F(RegistrationFlowTest, AFailedFileRegistrationIsReportedOncePerText) {
    RegistrationFlow flow(environment());
    QSignalSpy errors(&flow, &RegistrationFlow::errorOccurred);
    QSignalSpy registered(&flow, &RegistrationFlow::registered);
    touch(scratch / "second.txt");
    // Must be set before the gesture, because the environment reads it when the batch is
    // registered.
    failure = std::make_exception_ptr(registration::BookmarkError(registration::BookmarkError::Kind::creationFailed,
                                                                  "open: errno=13 (Permission denied)"));
    flow.handleAddedPaths({scratch / "file.txt", scratch / "second.txt"});
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0][0].toString(), fileRegistrationFailedText(failure));
    EXPECT_TRUE(errors[0][0].toString().startsWith(QStringLiteral(
        "ファイルを登録できませんでした。\n対処: ファイルが移動 / 削除されていないか確認してください。\n詳細: ")));
    EXPECT_EQ(registered.size(), 0);
}

// Follows one undecodable name from the URI list to the request. The byte must survive for
// registration, while text meant for the user may replace it.
TEST_F(RegistrationFlowTest, ANameThatIsNotUtf8Registers) {
    RegistrationFlow flow(environment());
    const std::filesystem::path odd = scratch / std::string("caf\xE9.txt");
    touch(odd);
    // The slash is excluded from encoding, so the scratch path keeps its separators while its
    // other special characters are escaped.
    flow.handleAddedPaths(localPathsFromUriList(
        QByteArray("file://") + QByteArray(scratch.path().c_str()).toPercentEncoding("/") + "/caf%E9.txt\r\n"));
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].front().url, odd);
    // For display the lone byte becomes U+FFFD; this text cannot be turned back into the path.
    EXPECT_EQ(missingPathText(odd),
              QStringLiteral("見つかりません: ") + displayPath(scratch.path()) + QStringLiteral("/caf\uFFFD.txt"));
}

// Markup in the input is escaped and only closed pairs of asterisks become bold, also when the
// bold part itself needs escaping. A pair that is never closed stays as typed.
TEST(RegistrationTexts, EmphasisIsBoldAndEverythingElseLiteral) {
    EXPECT_EQ(emphasisHtml(QStringLiteral("a **b** c")), QStringLiteral("a <b>b</b> c"));
    EXPECT_EQ(emphasisHtml(QStringLiteral("<i>x</i> **&y**")), QStringLiteral("&lt;i&gt;x&lt;/i&gt; <b>&amp;y</b>"));
    EXPECT_EQ(emphasisHtml(QStringLiteral("open **end")), QStringLiteral("open **end"));
    EXPECT_EQ(cloudWarningTitle(CloudService::oneDrive), QStringLiteral("OneDrive 配下を登録しようとしています"));
    // A trailing slash must not produce an empty title: the last named part is used.
    EXPECT_EQ(folderSheetTitle("/home/u/写真/"), QStringLiteral("写真"));
    EXPECT_EQ(folderSheetLocation("/home/u/写真"), QStringLiteral("/home/u"));
    // An unknown count shows a dash, so it cannot be mistaken for 0; known counts are written
    // without digit grouping.
    EXPECT_EQ(fileCountText(std::nullopt), QStringLiteral("—"));
    EXPECT_EQ(fileCountText(12345), QStringLiteral("12345"));
}

}  // namespace
}  // namespace tolvane::views
