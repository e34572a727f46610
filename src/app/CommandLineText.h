#pragma once
// The usage text and the version line of the command line.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace tolvane::app {

// Stands in for the bundle's Info dictionary: values are texts or numbers.
using InfoValue = std::variant<std::string, std::int64_t>;
using InfoDictionary = std::map<std::string, InfoValue>;

// "CFBundleShortVersionString" and "CFBundleVersion" of this build.
[[nodiscard]] const InfoDictionary& buildInfo();

struct CommandLineHelp {
    // The 42-line usage text, ending with a line feed; built once. Its cron
    // example runs the program at the path it was started from, with the
    // data directory on the Brisma volume.
    [[nodiscard]] static const std::string& text();
    // The same text with `program` as the path in the cron example.
    [[nodiscard]] static std::string text(std::string_view program);
};

struct CommandLineVersion {
    // "Brisma <short version> (build <build>)\n"; a key that is missing or
    // not a text gives "0.0.0" or "0".
    [[nodiscard]] static std::string text(const InfoDictionary& info = buildInfo());
};

}  // namespace tolvane::app
