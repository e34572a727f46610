/*
 * Decodes a field in one pass from left to right, so a backslash that comes out of an escape never
 * starts another one.
 */
#include "platform/MountField.h"

namespace tolvane::platform {

std::string unescapeMountField(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    const auto isOctal = [&](std::size_t k) { return field[k] >= '0' && field[k] <= '7'; };
    for (std::size_t i = 0; i < field.size(); ++i) {
        // The length test comes before the digits are read. "\040" gives 0 * 64 + 4 * 8 + 0 = 32,
        // a blank.
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(i + 1) && isOctal(i + 2) && isOctal(i + 3)) {
            out.push_back(
                static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
            continue;
        }
        out.push_back(field[i]);
    }
    return out;
}

}  // namespace tolvane::platform
