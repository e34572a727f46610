#pragma once
// The one rule about packages: folders presented as a single document or
// application (an application bundle, a framework...). The walks of this
// system do not enter them, except inside a folder whose extension is
// "xcarchive".

#include <filesystem>
#include <string_view>

namespace tolvane::registration {

class PackageTraversalPolicy {
public:
    PackageTraversalPolicy() = delete;

    // True when some component of `path`, the last one included, has an
    // extension (compared without regard to case) that is in the set of
    // traversable package extensions: exactly "xcarchive". Pure.
    [[nodiscard]] static bool isInsideTraversablePackage(const std::filesystem::path& path);

    // True exactly when the entry is a package and not inside a traversable
    // package: the walk must not enter it. Pure; any thread.
    [[nodiscard]] static bool shouldSkipDescendants(const std::filesystem::path& path, bool isPackage);

    // Linux has no packages of its own: a directory is one when its name's
    // extension (without regard to case) is one of those macOS presents as
    // bundles. The single list of them lives here. Pure.
    [[nodiscard]] static bool isPackageDirectoryName(std::string_view name);
};

// The text after the last "." of a file name; empty when there is no ".".
[[nodiscard]] std::string_view pathExtension(std::string_view name);

}  // namespace tolvane::registration
