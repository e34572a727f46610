/*
 * Turns byte counts and time points into display text. Both byte formats work on an unsigned
 * magnitude and put the sign back at the end, so negative counts follow the same rounding and
 * grouping as positive ones. Dates are converted to local time first and then printed with a fixed
 * pattern.
 */
#include "support/Format.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace tolvane::support {

namespace {

std::string groupThousands(std::uint64_t magnitude) {
    std::string digits = std::to_string(magnitude);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    // The first group takes the digits left over from groups of three: "1234567" has lead 1, so
    // commas go before indexes 1 and 4, giving "1,234,567". With "123456" lead is 0, and the i !=
    // 0 test prevents a leading comma.
    const std::size_t lead = digits.size() % 3;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && i >= lead && (i - lead) % 3 == 0) {
            out += ',';
        }
        out += digits[i];
    }
    return out;
}

std::uint64_t magnitudeOf(std::int64_t count) {
    // Unsigned negation keeps INT64_MIN representable.
    return count < 0 ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
}

std::tm localTime(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

}  // namespace

std::string formatBytes(std::int64_t count) {
    const std::uint64_t magnitude = magnitudeOf(count);
    const std::string sign = count < 0 ? "-" : "";
    if (magnitude <= 999) {
        return sign + std::to_string(magnitude) + " B";
    }
    struct Unit {
        const char* name;
        int fractionDigits;
    };
    static constexpr std::array<Unit, 6> units{{{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}}};
    double value = static_cast<double>(magnitude) / 1000.0;
    std::size_t unit = 0;
    // Move up a unit when rounding at this unit's precision would reach 1000.
    while (unit + 1 < units.size()) {
        // For 999950 the value 999.95 rounds to 1000 KB, so it becomes 0.99995 MB and prints as "1
        // MB"; 999499 stays "999 KB".
        const double scale = std::pow(10.0, units[unit].fractionDigits);
        if (std::round(value * scale) / scale < 1000.0) {
            break;
        }
        value /= 1000.0;
        ++unit;
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", units[unit].fractionDigits, value);
    std::string number(buffer);
    // Zeros are stripped only after a decimal point; otherwise "100" KB would shrink to "1".
    if (number.find('.') != std::string::npos) {
        while (number.back() == '0') {
            number.pop_back();
        }
        if (number.back() == '.') {
            number.pop_back();
        }
    }
    return sign + number + " " + units[unit].name;
}

std::string formatExactBytes(std::int64_t count) {
    return (count < 0 ? "-" : "") + groupThousands(magnitudeOf(count)) + " Bytes";
}

std::string formatDateTime(std::chrono::system_clock::time_point time) {
    const std::tm local = localTime(time);
    std::array<char, 32> buffer{};
    // The length strftime returns bounds the string, leaving out the unused rest of the buffer.
    return {buffer.data(), std::strftime(buffer.data(), buffer.size(), "%Y/%m/%d %H:%M", &local)};
}

std::string formatDate(std::chrono::system_clock::time_point time) {
    const std::tm local = localTime(time);
    std::array<char, 32> buffer{};
    return {buffer.data(), std::strftime(buffer.data(), buffer.size(), "%Y/%m/%d", &local)};
}

}  // namespace tolvane::support
