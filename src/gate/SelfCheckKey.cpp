/*
 * Builds the text key under which a self-check is recorded, from the kernel's uname data and the
 * two texts the caller passes in. Each field is escaped before joining, so two keys share a
 * storage form only when all three fields are equal.
 */
#include "gate/SelfCheckKey.h"

#include <QString>

#include <sys/utsname.h>

namespace tolvane::gate {

namespace {

// Without the backslash case, a field ending in a backslash would turn the separator after it into
// an escaped one.
std::string escaped(const std::string& field) {
    std::string out;
    for (const char c : field) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '|') {
            out += "\\|";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

SelfCheckKey SelfCheckKey::current(std::string appVersion, std::string appBuild) {
    return {osBuildVersion().value_or(std::string()), std::move(appVersion), std::move(appBuild)};
}

std::optional<std::string> SelfCheckKey::osBuildVersion() {
    struct utsname names {};
    if (::uname(&names) != 0) {
        return std::nullopt;
    }
    const std::string raw = std::string(names.release) + " " + names.version;
    return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size())).toStdString();
}

std::string SelfCheckKey::storageValue() const {
    return escaped(osBuild) + "|" + escaped(appVersion) + "|" + escaped(appBuild);
}

}  // namespace tolvane::gate
