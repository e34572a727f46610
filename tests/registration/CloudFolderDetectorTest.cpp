/*
 * Pins how a path is assigned to a cloud service and how a service converts to and from its raw
 * text. Detection is given the path and the home folder as strings, so the test creates no
 * folders. Matching goes by whole path components below that home, after dots and doubled slashes
 * are resolved.
 */
#include "registration/CloudFolderDetector.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tolvane::registration {
namespace {

TEST(CloudFolderDetectorTest, PathRules) {
    using enum CloudService;
    // The home the table's rows are measured against; "/Users/b/Dropbox" has the right shape under
    // another home and so matches nothing.
    const std::string H = "/Users/a";
    const struct {
        std::string path;
        std::optional<CloudService> service;
    } cases[] = {
        {H + "/Library/Mobile Documents", iCloudDrive},
        {H + "/Library/Mobile Documents/", iCloudDrive},
        {H + "/Library/Mobile Documents/com~apple~CloudDocs/x.txt", iCloudDrive},
        {H + "/Library/Mobile DocumentsX", std::nullopt},
        {H + "/library/Mobile Documents", std::nullopt},
        {H + "/Library/CloudStorage", std::nullopt},
        {H + "/Library/CloudStorage/", std::nullopt},
        {H + "/Library/CloudStorage/Dropbox-Personal/a/b", dropbox},
        {H + "/Library/CloudStorage/OneDrive-Company", oneDrive},
        {H + "/Library/CloudStorage/GoogleDrive-Account/My Drive", googleDrive},
        {H + "/Library/CloudStorage/Box-Box/Dropbox", fileProviderGeneric},
        {H + "/Library/CloudStorage/DROPBOX", dropbox},
        {H + "/Library/CloudStorage/../Mobile Documents/x", iCloudDrive},
        {H + "/Dropbox", dropbox},
        {H + "/Dropbox/./work/..", dropbox},
        {H + "/DropboxArchive", std::nullopt},
        {"/", std::nullopt},
        {"/Volumes/Dropbox", std::nullopt},
        {"/Users/b/Dropbox", std::nullopt},
    };
    // Below CloudStorage the first component decides, so "Box-Box/Dropbox" is the generic
    // provider, not Dropbox.
    for (const auto& c : cases) {
        EXPECT_EQ(CloudFolderDetector::detect(c.path, H), c.service) << c.path;
    }
    ::setenv("HOME", "/home/tester", 1);
    // Without a second argument the home comes from HOME, so the variable has to be set before
    // this call.
    EXPECT_EQ(CloudFolderDetector::detect("/home/tester/Dropbox/x"), dropbox);
    EXPECT_EQ(CloudFolderDetector::normalizedPath("/a/b/../c//"), "/a/c");
    EXPECT_EQ(CloudFolderDetector::normalizedPath("/"), "/");
}

TEST(CloudFolderDetectorTest, ServiceNamesAndRawValues) {
    std::vector<std::string> names;
    for (const auto service : allCloudServices) {
        EXPECT_EQ(cloudServiceFromRawValue(rawValue(service)), service);
        names.push_back(displayName(service));
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"iCloud Drive", "Dropbox", "OneDrive", "Google Drive", "クラウドストレージ"}));
    // Raw values are matched exactly: a capital or a leading space is refused, although a
    // "DROPBOX" folder is recognised above.
    EXPECT_FALSE(cloudServiceFromRawValue("Dropbox"));
    EXPECT_FALSE(cloudServiceFromRawValue(" dropbox"));
    EXPECT_EQ(cloudServiceFromRawValue("dropbox"), CloudService::dropbox);
}

}  // namespace
}  // namespace tolvane::registration
