/*
 * Compares the tab-separated text made by historyTsv with a fully written one, for rows with
 * unusual sizes, missing messages and control characters. The fixture sets the time zone first,
 * because the dates are printed in local time.
 */
#include "support/Format.h"
#include "views/info/HistoryRows.h"
#include "views/info/LogTsv.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace tolvane::views {
namespace {

using testing::row;

class LogTsvTest : public ::testing::Test {
protected:
    // tzset makes the C library take up the changed variable; without it, the zone read earlier
    // could stay in use.
    void SetUp() override {
        ::setenv("TZ", "Asia/Tokyo", 1);
        ::tzset();
    }
};

// Size texts come from formatBytes, so a change in how units are written does not break the
// expected rows.
QString bytes(std::int64_t count) {
    return QString::fromStdString(support::formatBytes(count));
}

TEST_F(LogTsvTest, WholeTextsOfTheAwkwardRows) {
    LogRow empty = row("1", 0, "compress", "/v/empty");
    empty.sizeBefore = 0;
    empty.sizeAfter = 0;
    LogRow grown = row("2", 1, "decompress", "/v/grown");
    // Growing from 2000 to 4096 bytes gives a reduction of 0 B, not a negative one. A failed row
    // shows a dash instead, as it saved nothing that could be measured.
    grown.sizeAfter = 4096;
    LogRow failedBare = row("3", 2, "compress", "/v/locked", false);
    LogRow failedTwoLines = row("4", 3, "decompress", "/v/two", false);
    failedTwoLines.errorMessage = "first line\nsecond line";
    // Each tab, line feed or carriage return inside a value becomes one blank; left in, it would
    // split the row into extra columns or lines.
    LogRow oddPath = row("5", 4, "compress", "/v/tab\there\nnext\rend", false);
    oddPath.algorithm = "LZ\tFSE";
    oddPath.errorMessage = "bad\tthing";

    const QString header =
        QStringLiteral("実行日時\t操作\t対象\t圧縮前\t圧縮後\t削減\tアルゴリズム\t所要(ms)\t結果\t詳細");
    // No rows give the header alone. Line breaks stand between lines only, so neither this text
    // nor the long one ends with one.
    EXPECT_EQ(historyTsv({}), header);
    const QString expected = header + QStringLiteral("\n") +
                             QStringLiteral("2026/01/02 12:04\t圧縮\t/v/empty\t0 B\t0 B\t0 B\tLZFSE\t12\t成功\t\n") +
                             QStringLiteral("2026/01/02 12:03\t解除\t/v/grown\t") + bytes(2000) + u'\t' + bytes(4096) +
                             QStringLiteral("\t0 B\tLZFSE\t12\t成功\t\n") +
                             QStringLiteral("2026/01/02 12:02\t圧縮\t/v/locked\t") + bytes(2000) +
                             QStringLiteral("\t500 B\t—\tLZFSE\t12\t失敗\t\n") +
                             QStringLiteral("2026/01/02 12:01\t解除\t/v/two\t") + bytes(2000) +
                             QStringLiteral("\t500 B\t—\tLZFSE\t12\t失敗\tfirst line second line\n") +
                             QStringLiteral("2026/01/02 12:00\t圧縮\t/v/tab here next end\t") + bytes(2000) +
                             QStringLiteral("\t500 B\t—\tLZ FSE\t12\t失敗\tbad thing");
    EXPECT_EQ(historyTsv({&empty, &grown, &failedBare, &failedTwoLines, &oddPath}), expected);
    // Ten columns need nine tabs, also where the last one is empty. The loop counts them in the
    // expected text, and the equality above carries the result over to the output.
    for (const QString& line : expected.split(u'\n')) {
        EXPECT_EQ(line.count(u'\t'), 9) << line.toStdString();
    }
}

}  // namespace
}  // namespace tolvane::views
