#include "views/info/LogTsv.h"

#include "support/Format.h"
#include "views/info/HistoryTotals.h"

#include <string>
#include <string_view>

namespace tolvane::views {

namespace {

// The text is built as UTF-8 and decoded once: a hundred thousand rows make
// per-field QStrings the larger part of a copy's cost.
void appendField(std::string& out, std::string_view text) {
    for (const char c : text) {
        out += c == '\t' || c == '\n' || c == '\r' ? ' ' : c;
    }
}

// Formats a row's date, reusing the last text while the minute is the same
// (time zone offsets are whole minutes, so the text cannot differ).
class MinuteTexts {
public:
    const std::string& text(std::chrono::system_clock::time_point time) {
        const auto minute = std::chrono::floor<std::chrono::minutes>(time);
        if (!m_valid || minute != m_minute) {
            m_text = support::formatDateTime(time);
            m_minute = minute;
            m_valid = true;
        }
        return m_text;
    }

private:
    bool m_valid = false;
    std::chrono::sys_time<std::chrono::minutes> m_minute;
    std::string m_text;
};

void appendLine(std::string& out, const LogRow& row, MinuteTexts& dates) {
    appendField(out, dates.text(row.executedAt));
    out += '\t';
    out += row.operation == "compress" ? "圧縮" : "解除";
    out += '\t';
    appendField(out, row.targetPath);
    out += '\t';
    out += support::formatBytes(row.sizeBefore);
    out += '\t';
    out += support::formatBytes(row.sizeAfter);
    out += '\t';
    out += row.success ? support::formatBytes(reduction(row)) : std::string("—");
    out += '\t';
    appendField(out, row.algorithm);
    out += '\t';
    out += std::to_string(row.durationMs);
    out += '\t';
    out += row.success ? "成功" : "失敗";
    out += '\t';
    if (!row.success && row.errorMessage) {
        appendField(out, *row.errorMessage);
    }
}

QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QString historyTsvHeader() {
    return QStringLiteral("実行日時\t操作\t対象\t圧縮前\t圧縮後\t削減\tアルゴリズム\t所要(ms)\t結果\t詳細");
}

QString historyTsvLine(const LogRow& row) {
    std::string line;
    MinuteTexts dates;
    appendLine(line, row, dates);
    return fromUtf8(line);
}

QString historyTsv(const std::vector<const LogRow*>& rows) {
    std::string text = historyTsvHeader().toStdString();
    text.reserve(rows.size() * 128 + 80);
    MinuteTexts dates;
    for (const LogRow* row : rows) {
        text += '\n';
        appendLine(text, *row, dates);
    }
    return fromUtf8(text);
}

}  // namespace tolvane::views
