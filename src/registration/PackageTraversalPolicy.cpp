/*
 * Answers from names alone whether a walk should enter a directory; nothing here reads the disk.
 * Both extension checks go through pathExtension() and a comparison that ignores ASCII case.
 * shouldSkipDescendants() takes the package flag from its caller and lifts the ban when the scan
 * of the path's components finds a traversable one.
 */
#include "registration/PackageTraversalPolicy.h"

#include <algorithm>
#include <array>
#include <string>

namespace tolvane::registration {

namespace {

// Passing both end iterators makes std::equal compare the lengths too, so "app" does not match
// "appex".
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// Directory extensions macOS presents as packages (bundles and document
// packages). Lower case.
constexpr std::array<std::string_view, 30> packageExtensions = {
    "app",         "appex",       "bundle",        "component",  "docset",
    "framework",   "kext",        "key",           "logicx",     "mdimporter",
    "numbers",     "pages",       "photoslibrary", "playground", "plugin",
    "prefpane",    "qlgenerator", "rtfd",          "saver",      "systemextension",
    "vst",         "vst3",        "wdgt",          "xcarchive",  "xcodeproj",
    "xcworkspace", "xpc",         "dsym",          "band",       "fcpbundle"};

constexpr std::string_view traversablePackageExtension = "xcarchive";

}  // namespace

// The result is a view into the caller's text and must not outlive it. A leading dot counts like
// any other (".app" gives "app"), and "name." gives an empty view.
std::string_view pathExtension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

bool PackageTraversalPolicy::isInsideTraversablePackage(const std::filesystem::path& path) {
    std::string_view rest(path.native());
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view component = rest.substr(0, slash);
        if (equalsIgnoringAsciiCase(pathExtension(component), traversablePackageExtension)) {
            return true;
        }
        // A trailing "/" leaves an empty rest, as does the last component, and either ends the
        // scan. "/b/X.xcarchive/Y.app" stops at "X.xcarchive" before "Y.app" is looked at.
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    return false;
}

bool PackageTraversalPolicy::shouldSkipDescendants(const std::filesystem::path& path, bool isPackage) {
    return isPackage && !isInsideTraversablePackage(path);
}

bool PackageTraversalPolicy::isPackageDirectoryName(std::string_view name) {
    const std::string_view extension = pathExtension(name);
    if (extension.empty()) {
        return false;
    }
    return std::any_of(packageExtensions.begin(), packageExtensions.end(),
                       [&](std::string_view known) { return equalsIgnoringAsciiCase(extension, known); });
}

}  // namespace tolvane::registration
