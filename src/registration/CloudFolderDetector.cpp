/*
 * Matches the text of a path against the folders below a home directory where cloud services keep
 * their files. Both forms of detect meet in the one that takes a home directory, which normalises
 * the path first and then tries the known folders in turn.
 */
#include "registration/CloudFolderDetector.h"

#include "registration/PlacePaths.h"
#include "registration/SearchCriteria.h"

#include "support/HomeDirectory.h"

namespace tolvane::registration {

namespace {

// `path` is `folder` itself or lies below it.
bool isAtOrBelow(std::string_view path, std::string_view folder) {
    // The size test keeps the index in range, and the "/" test stops "/h/Dropbox2" from passing as
    // something inside "/h/Dropbox".
    return path == folder || (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

}  // namespace

std::string_view rawValue(CloudService service) {
    switch (service) {
    case CloudService::iCloudDrive: return "iCloudDrive";
    case CloudService::dropbox: return "dropbox";
    case CloudService::oneDrive: return "oneDrive";
    case CloudService::googleDrive: return "googleDrive";
    case CloudService::fileProviderGeneric: return "fileProviderGeneric";
    }
    return {};
}

std::optional<CloudService> cloudServiceFromRawValue(std::string_view text) {
    for (const auto service : allCloudServices) {
        // Goes through allCloudServices, so a new service must be listed there too before its text
        // can be read back.
        if (rawValue(service) == text) {
            return service;
        }
    }
    return std::nullopt;
}

std::string displayName(CloudService service) {
    switch (service) {
    case CloudService::iCloudDrive: return "iCloud Drive";
    case CloudService::dropbox: return "Dropbox";
    case CloudService::oneDrive: return "OneDrive";
    case CloudService::googleDrive: return "Google Drive";
    case CloudService::fileProviderGeneric: return "クラウドストレージ";
    }
    return {};
}

std::string CloudFolderDetector::normalizedPath(const std::filesystem::path& url) {
    return trimmedPathText(standardizedPath(url));
}

std::optional<CloudService> CloudFolderDetector::detect(const std::filesystem::path& url) {
    return detect(url, support::homeDirectory().native());
}

std::optional<CloudService> CloudFolderDetector::detect(const std::filesystem::path& url,
                                                        std::string_view homeDirectory) {
    // Only the path is normalised. The folders are made by appending to the home text, which
    // therefore must not end in "/".
    const std::string path = normalizedPath(url);
    const std::string home(homeDirectory);

    if (isAtOrBelow(path, home + "/Library/Mobile Documents")) {
        return CloudService::iCloudDrive;
    }
    const std::string cloudStorage = home + "/Library/CloudStorage/";
    if (path.starts_with(cloudStorage)) {
        std::string_view rest = std::string_view(path).substr(cloudStorage.size());
        // With nothing but slashes left the search gives npos; the minimum limits the cut to the
        // length of the text.
        rest.remove_prefix(std::min(rest.find_first_not_of('/'), rest.size()));
        // "OneDrive-Personal/Docs" is cut at index 17 and becomes "onedrive-personal", which the
        // prefix tests below accept whatever follows the service name.
        const std::string provider = lowercasedText(rest.substr(0, rest.find('/')));
        if (provider.empty()) {
            return std::nullopt;
        }
        if (provider.starts_with("dropbox")) {
            return CloudService::dropbox;
        }
        if (provider.starts_with("onedrive")) {
            return CloudService::oneDrive;
        }
        if (provider.starts_with("googledrive")) {
            return CloudService::googleDrive;
        }
        return CloudService::fileProviderGeneric;
    }
    if (isAtOrBelow(path, home + "/Dropbox")) {
        return CloudService::dropbox;
    }
    return std::nullopt;
}

}  // namespace tolvane::registration
