/*
 * Drives WizardSheetModel on a scratch home that holds three of the preset folders, and checks its
 * toast, registered marks, open detail page and folder sizes. Registering and opening a page take
 * effect before the call returns, while sizes are measured in the background and have to be waited
 * for. The number of stored items is read through a separate context, so the model's own word is
 * not relied on.
 */
#include "views/tools/WizardSheetModel.h"

#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "models/SqliteDatabase.h"
#include "registration/RegistrationCoordinator.h"
#include "views/support/EventWait.h"
#include "views/tools/ScratchStore.h"
#include "views/tools/WizardFolderSize.h"

#include "registration/TreeBuilder.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <latch>

namespace tolvane::views {
namespace {

using testing::waitFor;

// Sets up the store and the home folder. Caches, Downloads and Logs exist with 10, 5 and 7 bytes,
// so totals given to the wrong preset would show; the folders of the other presets are missing.
class WizardSheetModelTest : public ::testing::Test, protected testing::ScratchStore {
protected:
    testing::TreeBuilder tree;
    std::filesystem::path home = std::filesystem::canonical(tree.root());

    WizardSheetModelTest() {
        tree.file("Library/Caches/c.bin", 10);
        tree.file("Downloads/d.bin", 5);
        tree.file("Library/Logs/l.log", 7);
    }
    [[nodiscard]] std::vector<WizardPreset> presets() const { return WizardPreset::all(home); }
    [[nodiscard]] WizardPreset preset(const std::string& id) const {
        for (const WizardPreset& p : presets()) {
            if (p.id == id) {
                return p;
            }
        }
        // An unknown id ends the test with that id as the message, instead of letting it run on
        // with some other preset.
        throw std::logic_error(id);
    }
    // Uses a new context, so that changes not yet saved in the shared one are not counted.
    [[nodiscard]] std::size_t storedItems() {
        models::ModelContext fresh(*container);
        return fresh.fetch<models::RegisteredItem>().size();
    }
};

TEST_F(WizardSheetModelTest, RegisterAllWordsEachOutcome) {
    WizardSheetModel model(context, presets(), &wizardFolderSize);
    using Style = WizardSheetModel::Toast::Style;

    model.registerAll(preset("downloads"));
    ASSERT_TRUE(model.toast());
    EXPECT_EQ(model.toast()->message, "登録しました: Downloads");
    EXPECT_EQ(model.toast()->style, Style::success);
    EXPECT_TRUE(model.isRegistered("downloads"));
    EXPECT_EQ(storedItems(), 1u);

    // Registered elsewhere already: marked, and the button is disabled.
    const registration::RegistrationCoordinator coordinator;
    // Registered without going through the model, which therefore learns of it only when
    // registerAll is refused.
    ASSERT_TRUE(std::holds_alternative<registration::WillRegister>(
        coordinator.registerPlace(home / "Library/Logs", registration::ItemKind::folder, true, context)));
    // Kept to show that the second call made a new toast rather than changing the text of the
    // first.
    const QUuid before = model.toast()->id;
    model.registerAll(preset("logs"));
    EXPECT_EQ(model.toast()->message, "すでに登録済みです: ユーザー Logs");
    EXPECT_NE(model.toast()->id, before);
    EXPECT_TRUE(model.isRegistered("logs"));

    // Inside a registered Library folder: not marked, the button stays enabled.
    ASSERT_TRUE(std::holds_alternative<registration::WillRegister>(
        coordinator.registerPlace(home / "Library", registration::ItemKind::folder, true, context)));
    // The folder is covered by Library but has no registration of its own. That still counts as a
    // success, yet leaves the preset unmarked.
    model.registerAll(preset("caches"));
    EXPECT_EQ(model.toast()->message, "上位フォルダがすでに登録されています: ユーザー Caches");
    EXPECT_EQ(model.toast()->style, Style::success);
    EXPECT_FALSE(model.isRegistered("caches"));
}

TEST_F(WizardSheetModelTest, AFailingStoreIsReportedAsAFailure) {
    WizardSheetModel model(context, presets(), &wizardFolderSize);
    (void)storedItems();  // the store exists with its tables
    // A second connection to the same file adds a trigger that refuses inserts, so the failure
    // comes from the store itself. The table has to exist first, which is why the items were read
    // above.
    models::Database saboteur(storeFolder / "store.sqlite");
    saboteur.execute(
        "CREATE TRIGGER refuse BEFORE INSERT ON RegisteredItem BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    model.registerAll(preset("downloads"));
    ASSERT_TRUE(model.toast());
    EXPECT_TRUE(model.toast()->message.starts_with("登録に失敗: ")) << model.toast()->message;
    // Something has to follow the fixed opening words, so that the reason for the failure reaches
    // the user.
    EXPECT_GT(model.toast()->message.size(), std::string("登録に失敗: ").size());
    EXPECT_EQ(model.toast()->style, WizardSheetModel::Toast::Style::failure);
    EXPECT_FALSE(model.isRegistered("downloads"));
}

TEST_F(WizardSheetModelTest, AMissingFolderIsNeitherRegisteredNorOpened) {
    WizardSheetModel model(context, presets(), &wizardFolderSize);
    // This folder is not among the three that exist. Both calls do nothing, without even a toast.
    model.registerAll(preset("garageband"));
    model.showDetail(preset("garageband"));
    EXPECT_FALSE(model.toast());
    EXPECT_FALSE(model.detailPreset());
    EXPECT_EQ(storedItems(), 0u);
}

TEST_F(WizardSheetModelTest, HandleRegisteredTellsTheCountAndReturnsToTheList) {
    WizardSheetModel model(context, presets(), &wizardFolderSize);
    model.showDetail(preset("logs"));
    ASSERT_EQ(model.detailPreset(), preset("logs"));
    // A count of zero is still reported as a success and closes the detail page. Registering files
    // from a folder does not mark the folder itself as registered.
    model.handleRegistered(0, preset("logs"));
    EXPECT_EQ(model.toast()->message, "ユーザー Logs から 0 件を登録しました");
    EXPECT_EQ(model.toast()->style, WizardSheetModel::Toast::Style::success);
    EXPECT_FALSE(model.detailPreset());
    EXPECT_FALSE(model.isRegistered("logs"));
}

TEST_F(WizardSheetModelTest, MeasuresEveryPresentFolder) {
    WizardSheetModel model(context, presets(), &wizardFolderSize);
    model.measurePresetSizes();
    // Three of the nine presets have a folder. A missing one gets no entry, so its size is nullopt
    // rather than 0.
    ASSERT_TRUE(waitFor([&] { return model.presetSizes().size() == 3; }));
    EXPECT_EQ(model.sizeOf("caches"), 10);
    EXPECT_EQ(model.sizeOf("downloads"), 5);
    EXPECT_EQ(model.sizeOf("logs"), 7);
    EXPECT_EQ(model.sizeOf("garageband"), std::nullopt);
}

TEST_F(WizardSheetModelTest, TotalsOfAReplacedMeasurementAreDropped) {
    std::atomic<int> calls = 0;
    std::latch release(1);
    // Every walk waits until released; the first measurement's walks have
    // been stopped by then and answer with another total.
    const auto sizer = [&](const std::filesystem::path&, std::stop_token stop) -> std::optional<std::int64_t> {
        ++calls;
        release.wait();
        // The total tells which measurement a walk belongs to: 111 once it has been stopped, 222
        // if it is still wanted.
        return stop.stop_requested() ? 111 : 222;
    };
    {
        // The inner block destroys the model before the calls are counted and before the latch and
        // counter that the sizer refers to go away.
        WizardSheetModel model(context, presets(), sizer);
        model.measurePresetSizes();
        // Replaces the first measurement and stops its walks. The latch is still closed, so none
        // of them has answered yet.
        model.measurePresetSizes();
        release.count_down();
        ASSERT_TRUE(waitFor([&] { return model.presetSizes().size() == 3; }));
        // Waits another 100 ms, so that late totals of the first measurement would have time to
        // arrive and be noticed.
        QElapsedTimer settle;
        settle.start();
        waitFor([&] { return settle.elapsed() > 100; });
        for (const auto& [id, total] : model.presetSizes()) {
            EXPECT_EQ(total, 222) << id;
        }
    }
    // Three folders times two measurements: the replaced walks did run, so their totals were
    // really dropped and not just never made.
    EXPECT_EQ(calls.load(), 6);
}

}  // namespace
}  // namespace tolvane::views
