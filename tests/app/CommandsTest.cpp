/*
 * Checks the menu and operation commands from their names to their delivery. Posting a command
 * sends its notification text through the default CommandCenter, and each receiver attached to a
 * QObject calls the callback for that command. The tests pin the texts and their order, then count
 * calls on two sets of receivers to show that delivery is immediate, matches the exact text and
 * ends with the context object.
 */
#include "app/Commands.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace tolvane::app;

TEST(Commands, NamesAreTheElevenNotificationTexts) {
    const std::pair<Command, const char*> expected[] = {
        {Command::openAddPanel, "com.quillhart.tolvane.command.openAddPanel"},
        {Command::openWizard, "com.quillhart.tolvane.command.openWizard"},
        {Command::openSearch, "com.quillhart.tolvane.command.openSearch"},
        {Command::refreshAll, "com.quillhart.tolvane.command.refreshAll"},
        {Command::openStorageStatus, "com.quillhart.tolvane.command.openStorageStatus"},
        {Command::openLogScreen, "com.quillhart.tolvane.command.openLogScreen"},
        {Command::openAbout, "com.quillhart.tolvane.command.openAbout"},
        {Command::compressSelection, "com.quillhart.tolvane.command.compressSelection"},
        {Command::decompressSelection, "com.quillhart.tolvane.command.decompressSelection"},
        {Command::compressAll, "com.quillhart.tolvane.command.compressAll"},
        {Command::runSelfCheck, "com.quillhart.tolvane.command.runSelfCheck"},
    };
    // The loop below indexes both lists together, so unequal lengths must end the test first.
    ASSERT_EQ(std::size(expected), allCommands.size());
    for (std::size_t i = 0; i < allCommands.size(); ++i) {
        EXPECT_EQ(allCommands[i], expected[i].first);
        EXPECT_EQ(notificationName(expected[i].first), QString::fromLatin1(expected[i].second));
    }
}

namespace {

// The callbacks keep a pointer to this object, so it must stay in place for as long as a context
// it was attached to can receive commands.
struct Counting {
    std::map<Command, int> calls;
    std::function<void()> count(Command c) {
        return [this, c] { ++calls[c]; };
    }
    void attach(QObject* context) {
        // The callbacks are matched by position. Two in the wrong order would raise the count of
        // the wrong command.
        MenuCommandReceiver{count(Command::openAddPanel),      count(Command::openWizard),
                            count(Command::openSearch),        count(Command::refreshAll),
                            count(Command::openStorageStatus), count(Command::openLogScreen),
                            count(Command::openAbout)}
            .attach(context);
        OperationCommandReceiver{count(Command::compressSelection), count(Command::decompressSelection),
                                 count(Command::compressAll), count(Command::runSelfCheck)}
            .attach(context);
    }
};

}  // namespace

TEST(Commands, EveryPostReachesEveryReceiverOnceAndSynchronously) {
    Counting first;
    Counting second;
    // Held by pointer so that the test can destroy this context midway while the second one lives
    // on.
    auto firstContext = std::make_unique<QObject>();
    QObject secondContext;
    first.attach(firstContext.get());
    second.attach(&secondContext);

    for (const Command command : allCommands) {
        postCommand(command);
        // Checked straight after the post with no event loop running, so a queued delivery would
        // still read 0.
        EXPECT_EQ(first.calls[command], 1) << commandName(command);
        EXPECT_EQ(second.calls[command], 1) << commandName(command);
    }
    // The same text posted by other code counts; twice runs twice.
    CommandCenter::defaultCenter().post(QStringLiteral("com.quillhart.tolvane.command.refreshAll"));
    EXPECT_EQ(first.calls[Command::refreshAll], 2);
    // Other texts reach nobody.
    CommandCenter::defaultCenter().post(QStringLiteral("com.quillhart.tolvane.command.RefreshAll"));
    // The capital R makes it a different text, so the count stays at 2.
    EXPECT_EQ(first.calls[Command::refreshAll], 2);

    // A receiver that has gone away hears nothing more.
    firstContext.reset();
    postCommand(Command::openAbout);
    EXPECT_EQ(first.calls[Command::openAbout], 1);
    // One call from the loop and one from this post; the destroyed context stayed at 1.
    EXPECT_EQ(second.calls[Command::openAbout], 2);
}
