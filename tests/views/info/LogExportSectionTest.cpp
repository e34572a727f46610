#include "support/ScratchDirectory.h"
#include "views/info/LogExportSection.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tolvane::views {
namespace {

using Clock = std::chrono::system_clock;

// 2026-01-02 12:04:05.250 in Tokyo (UTC+9).
Clock::time_point fixedNow() {
    // The extra 250 milliseconds do not show in the proposed file name, which ends in 120405.
    return Clock::time_point(std::chrono::milliseconds(1767323045250));
}

// Every call builds an equal source, so a test can compute the expected export text separately and
// compare it with the file. The single entry is five minutes old and falls within both the day and
// the week range.
LogExportSource fixedSource() {
    LogExportSource source;
    source.subsystem = "com.quillhart.tolvane";
    source.entries = [] {
        return std::vector<support::LogEntry>{{fixedNow() - std::chrono::minutes(5), support::LogLevel::info,
                                               "com.quillhart.tolvane", support::LogCategory::ui, "opened"}};
    };
    source.now = [] { return fixedNow(); };
    source.zone = QTimeZone(9 * 3600);
    return source;
}

// What the section asked of the save panel. It is captured by reference, so it must outlive the
// section; the tests declare it first.
struct Panel {
    int asked = 0;
    QString proposedName;
    std::function<void(std::optional<QString>)> done;
};

LogExportEnvironment environmentWith(Panel& panel, LogExportSource source = fixedSource()) {
    LogExportEnvironment environment;
    environment.source = std::move(source);
    environment.askSavePath = [&panel](QWidget*, const QString& name,
                                       std::function<void(std::optional<QString>)> done) {
        ++panel.asked;
        panel.proposedName = name;
        panel.done = std::move(done);
    };
    return environment;
}

// Returns silently after ten seconds, so callers must check the condition themselves afterwards.
void waitUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 10000) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

// Binary mode keeps line endings as written. A file that cannot be opened yields an empty string.
std::string contentOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

TEST(LogExportSectionTest, StartsWithTheDayRangeAndExportsTheChosenRangeToTheChosenFile) {
    Panel panel;
    LogExportSection section(environmentWith(panel));
    EXPECT_EQ(section.rangePicker()->currentText(), QStringLiteral("過去 24 時間"));
    EXPECT_EQ(section.exportButton()->text(), QStringLiteral("ログを書き出し…"));
    section.rangePicker()->setCurrentIndex(2);  // 過去 7 日間

    QTest::mouseClick(section.exportButton(), Qt::LeftButton);
    EXPECT_TRUE(section.isExporting());
    EXPECT_FALSE(section.exportButton()->isEnabled());
    // The panel is asked only once the reading has finished and its result has been handled here.
    waitUntil([&] { return panel.asked == 1; });
    // Stops the test on failure, because calling the still empty callback below would throw.
    ASSERT_EQ(panel.asked, 1);
    EXPECT_EQ(panel.proposedName, QStringLiteral("Brisma-log-20260102-120405.txt"));
    EXPECT_TRUE(section.isExporting());  // while the panel is open
    EXPECT_FALSE(section.exportButton()->isEnabled());

    testsupport::ScratchDirectory folder;
    const auto target = folder / "log.txt";
    // The answer is handled within this call: the file and the button's state are checked straight
    // after, with no waiting.
    panel.done(QString::fromStdString(target.string()));
    EXPECT_FALSE(section.isExporting());
    EXPECT_TRUE(section.exportButton()->isEnabled());
    EXPECT_TRUE(section.errorLabel()->isHidden());
    // Seven days are 7 × 24 = 168 hours, the range picked above.
    EXPECT_EQ(contentOf(target), exportUnifiedLog(168, fixedSource()));
    EXPECT_NE(contentOf(target).find("# 範囲: 過去 7 日\n"), std::string::npos);
}

TEST(LogExportSectionTest, AFailingReadingShowsItsMessageAndNoPanel) {
    Panel panel;
    LogExportSource source = fixedSource();
    source.entries = []() -> std::vector<support::LogEntry> { throw std::runtime_error("store unavailable"); };
    LogExportSection section(environmentWith(panel, source));
    QSignalSpy ended(&section, &LogExportSection::exportEnded);
    section.exportLog();
    // No panel opens on this path, so the end signal is what marks the export as over.
    waitUntil([&] { return ended.count() == 1; });
    EXPECT_EQ(panel.asked, 0);
    EXPECT_FALSE(section.isExporting());
    EXPECT_FALSE(section.errorLabel()->isHidden());
    EXPECT_TRUE(section.errorLabel()->text().startsWith(QStringLiteral("ログ取得に失敗しました: ")));
    EXPECT_TRUE(section.errorLabel()->text().contains(QStringLiteral("store unavailable")));
}

TEST(LogExportSectionTest, AFolderAsTargetFailsAndStaysUnchangedAndCancelShowsNothing) {
    Panel panel;
    LogExportSection section(environmentWith(panel));
    testsupport::ScratchDirectory folder;
    // A directory already holds the chosen name, so no file can be written there. It must remain
    // an empty directory, with no partial output left inside.
    std::filesystem::create_directory(folder / "taken");
    section.exportLog();
    waitUntil([&] { return panel.asked == 1; });
    panel.done(QString::fromStdString((folder / "taken").string()));
    EXPECT_TRUE(section.errorLabel()->text().startsWith(QStringLiteral("ファイル保存に失敗しました: ")));
    EXPECT_TRUE(std::filesystem::is_directory(folder / "taken"));
    EXPECT_TRUE(std::filesystem::is_empty(folder / "taken"));
    EXPECT_FALSE(section.isExporting());

    section.exportLog();  // a new export clears the error; cancelling shows nothing
    EXPECT_TRUE(section.errorLabel()->isHidden());
    waitUntil([&] { return panel.asked == 2; });
    // An empty answer means cancel: the export ends like any other but leaves no message.
    panel.done(std::nullopt);
    EXPECT_FALSE(section.isExporting());
    EXPECT_TRUE(section.errorLabel()->isHidden());
}

TEST(LogExportSectionTest, ASectionClosedWhileReadingOpensNoPanel) {
    Panel panel;
    LogExportSource slow = fixedSource();
    slow.entries = [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return std::vector<support::LogEntry>{};
    };
    auto section = std::make_unique<LogExportSection>(environmentWith(panel, slow));
    section->exportLog();
    // Destroys the section right after the start, while the source is still in its 100 millisecond
    // sleep.
    section.reset();
    QApplication::processEvents();
    // Leaves time for a late result to surface; the panel would then have been asked.
    QTest::qWait(50);
    EXPECT_EQ(panel.asked, 0);
}

}  // namespace
}  // namespace tolvane::views
