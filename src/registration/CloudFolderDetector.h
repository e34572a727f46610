#pragma once
// Whether a place lies in a folder that a cloud service synchronises,
// judged from its path alone: no file is touched, no service asked.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::registration {

enum class CloudService { iCloudDrive, dropbox, oneDrive, googleDrive, fileProviderGeneric };

inline constexpr std::array<CloudService, 5> allCloudServices = {CloudService::iCloudDrive, CloudService::dropbox,
                                                                 CloudService::oneDrive, CloudService::googleDrive,
                                                                 CloudService::fileProviderGeneric};

// "iCloudDrive", "dropbox", "oneDrive", "googleDrive", "fileProviderGeneric".
[[nodiscard]] std::string_view rawValue(CloudService service);
// The case whose raw value is exactly `text`, or nothing.
[[nodiscard]] std::optional<CloudService> cloudServiceFromRawValue(std::string_view text);
// "iCloud Drive", "Dropbox", "OneDrive", "Google Drive", "クラウドストレージ".
[[nodiscard]] std::string displayName(CloudService service);

class CloudFolderDetector {
public:
    CloudFolderDetector() = delete;

    // The service whose folder holds `url`, with the current user's home
    // directory ($HOME, else the password database) read on every call.
    [[nodiscard]] static std::optional<CloudService> detect(const std::filesystem::path& url);
    // The same with a given home directory path, used as it is.
    [[nodiscard]] static std::optional<CloudService> detect(const std::filesystem::path& url,
                                                            std::string_view homeDirectory);

    // The standardized path ("." and ".." removed) without trailing "/".
    [[nodiscard]] static std::string normalizedPath(const std::filesystem::path& url);
};

}  // namespace tolvane::registration
