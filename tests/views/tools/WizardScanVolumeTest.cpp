// The wizard's scan on a Brisma volume with the real compression checker:
// compressed files are never candidates.

#include "compression/FileCompressor.h"
#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "views/tools/SearchCompressionChecker.h"
#include "views/tools/WizardScanModel.h"

#include "support/MountedVolumeTest.h"
#include "support/ScratchDirectory.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <fstream>

namespace tolvane::views {
namespace {

// Adds nothing to its base, whose `m_dir` is the folder on the volume that serves here as the
// home.
class WizardScanVolumeTest : public testsupport::MountedVolumeTest {};

TEST_F(WizardScanVolumeTest, CompressedAndHiddenFilesNeverAppear) {
    const auto place = m_dir / "place";
    std::filesystem::create_directories(place);
    // One repeated letter compresses very well, and 200 KiB is far above the scan's minimum of 64
    // KiB, so size cannot be what leaves a file out.
    std::ofstream(place / "compressed.log") << std::string(200 * 1024, 'a');
    std::ofstream(place / "plain.log") << std::string(200 * 1024, 'b');
    std::ofstream(place / ".hidden.log") << std::string(200 * 1024, 'c');
    (void)compression::FileCompressor().compress(place / "compressed.log");
    // The result of compress() is dropped, so this confirms that the file really is compressed
    // before the scan is judged by it.
    ASSERT_TRUE(isAlreadyCompressed(place / "compressed.log"));

    testsupport::ScratchDirectory storeFolder;
    const auto container = models::makeModelContainer(storeFolder / "store.sqlite");
    WizardPreset preset = WizardPreset::all(m_dir)[5];  // the logs preset
    preset.resolvedPath = place;
    // The files were written a moment ago, and the preset's limit of 30 days would leave out the
    // plain one too.
    preset.recommendedMinimumAgeDays.reset();
    WizardScanModel scan(preset, container->mainContext(), {}, SearchCompressionChecker(), m_dir.native());
    scan.startScan();
    QElapsedTimer timer;
    timer.start();
    // Results arrive through the event loop, so events have to be processed while waiting. The
    // limit turns a scan that never ends into a failure.
    while (scan.isScanning() && timer.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    ASSERT_FALSE(scan.isScanning());
    ASSERT_EQ(scan.candidates().size(), 1u);
    EXPECT_EQ(scan.candidates()[0].fileName(), "plain.log");
    EXPECT_EQ(scan.candidates()[0].location, "~/place");
}

}  // namespace
}  // namespace tolvane::views
