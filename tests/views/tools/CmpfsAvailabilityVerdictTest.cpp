/*
 * Checks how a volume's properties become a verdict of symbol, tint, title, summary and notes. A
 * small builder makes a local volume from a type, a capability flag and a read-only flag, and the
 * tests adjust further fields where they need them. The table covers the choice of title and the
 * reasons given for a refusal, and the later tests pin the exact wording, the order of notes and
 * how the volume is named. The expected texts are compared whole, so a change of wording in the
 * verdict has to be made here too.
 */
#include "views/tools/CmpfsAvailabilityVerdict.h"

#include <gtest/gtest.h>

namespace tolvane::views {
namespace {

const QString kRemote = QStringLiteral("リモート / ネットワーク FS の可能性。レイテンシ / 同期で剥がれる恐れあり。");
const QString kExternal = QStringLiteral("外部メディア。マウント解除でアクセス不可になります。");
const QString kEncrypted =
    QStringLiteral("暗号化済み。暗号化レイヤと decmpfs は両立しますが、I/O 速度は実機性能に依存します。");
const QString kNotSupportedFs = QStringLiteral("対応 FS: Brisma ボリューム（fuse.brisma）");
const QString kNoCapability = QStringLiteral("カーネルが報告する compression capability が無効です。");

// Sets the volume local because a non-local one gains a remote note, which would upset the cases
// that expect an empty list.
StorageVolume volume(std::string type, bool capability, bool readOnly = false) {
    StorageVolume v;
    v.fileSystemType = std::move(type);
    v.capabilities.supportsCompression = capability;
    v.isReadOnly = readOnly;
    v.isLocal = true;
    return v;
}

TEST(CmpfsAvailabilityVerdictTest, Decisions) {
    struct Case {
        std::string type;
        bool capability;
        bool readOnly;
        QString title;
        QStringList notes;
    };
    const QString ro = QStringLiteral("読み取り専用");
    const QString yes = QStringLiteral("利用できます");
    const QString no = QStringLiteral("利用できません");
    // Read-only is decided first: ext4 without the capability still gets the read-only title and
    // no notes. Otherwise both the type and the capability must pass, and each failure adds its
    // own note, type before capability. Types match whole and without regard to case, so APFS
    // passes while apfsx does not.
    const Case cases[] = {
        {"apfs", true, true, ro, {}},
        {"ext4", false, true, ro, {}},
        {"APFS", true, false, yes, {}},
        {"hfs", false, false, no, {kNoCapability}},
        {"hfsplus", true, false, yes, {}},
        {"ext4", true, false, no, {kNotSupportedFs}},
        {"ext4", false, false, no, {kNotSupportedFs, kNoCapability}},
        {"apfsx", true, false, no, {kNotSupportedFs}},
        {"unknown", false, false, no, {kNotSupportedFs, kNoCapability}},
        {"fuse.brisma", true, false, yes, {}},
        // Only the volume itself can say it offers compression: a mount that
        // is merely called fuse.brisma is not enough.
        {"fuse.brisma", false, false, no, {kNoCapability}},
    };
    for (const Case& c : cases) {
        const auto verdict = CmpfsAvailabilityVerdict::forVolume(volume(c.type, c.capability, c.readOnly));
        // The type is streamed into the message because a failure inside the loop would not
        // otherwise tell which row it came from.
        EXPECT_EQ(verdict.title, c.title) << c.type;
        EXPECT_EQ(verdict.notes, c.notes) << c.type;
    }
}

TEST(CmpfsAvailabilityVerdictTest, ReadOnlyVerdict) {
    const auto verdict = CmpfsAvailabilityVerdict::forVolume(volume("apfs", true, true));
    // Comparing the whole struct also proves that the notes are empty and the tint is neutral, not
    // just that the title is right.
    EXPECT_EQ(
        verdict,
        (CmpfsAvailabilityVerdict{
            QStringLiteral("lock.fill"),
            VolumeTint::secondary,
            QStringLiteral("読み取り専用"),
            QStringLiteral(
                "このボリュームは読み取り専用でマウントされているため、書き込みを伴う圧縮 / 解除は実行できません。"),
            {}}));
}

TEST(CmpfsAvailabilityVerdictTest, AvailableSummaryAndNotesInOrder) {
    // Three independent conditions are switched on together to fix the order of their notes:
    // remote, external, encrypted. They inform without changing the verdict, which stays
    // available.
    StorageVolume v = volume("fuse.brisma", true);
    v.isLocal = false;
    v.isEjectable = true;
    v.isEncrypted = true;
    auto verdict = CmpfsAvailabilityVerdict::forVolume(v);
    EXPECT_EQ(verdict.symbol, QStringLiteral("checkmark.circle.fill"));
    EXPECT_EQ(verdict.tint, VolumeTint::green);
    EXPECT_EQ(verdict.summary,
              QStringLiteral("decmpfs 透過圧縮が利用可能です。Brisma から登録 / 圧縮 / 解除を実行できます。"));
    EXPECT_EQ(verdict.notes, (QStringList{kRemote, kExternal, kEncrypted}));

    // The description contains a literal %1, the marker that QString::arg replaces. It must come
    // through untouched, so inserted text may not be scanned again for markers.
    v.formatDescription = "APFS (%1 暗号化)";
    verdict = CmpfsAvailabilityVerdict::forVolume(v);
    EXPECT_EQ(
        verdict.summary,
        QStringLiteral(
            "APFS (%1 暗号化) 上で decmpfs 透過圧縮が利用可能です。Brisma から登録 / 圧縮 / 解除を実行できます。"));
}

TEST(CmpfsAvailabilityVerdictTest, UnavailableSummaryNamesTheTypeAsStored) {
    auto verdict = CmpfsAvailabilityVerdict::forVolume(volume("unknown", false));
    EXPECT_EQ(verdict.symbol, QStringLiteral("xmark.circle.fill"));
    EXPECT_EQ(verdict.tint, VolumeTint::red);
    EXPECT_EQ(
        verdict.summary,
        QStringLiteral(
            "このボリューム（unknown）は decmpfs 透過圧縮に対応していません。Brisma で圧縮 / 解除はできません。"));
    // A format description, when present, is shown in place of the type. Without one, the type
    // appears as stored, so Ext4 keeps its capital even though matching ignores case.
    StorageVolume v = volume("Ext4", false);
    v.formatDescription = "Linux ext4";
    verdict = CmpfsAvailabilityVerdict::forVolume(v);
    EXPECT_EQ(
        verdict.summary,
        QStringLiteral(
            "このボリューム（Linux ext4）は decmpfs 透過圧縮に対応していません。Brisma で圧縮 / 解除はできません。"));
    verdict = CmpfsAvailabilityVerdict::forVolume(volume("Ext4", false));
    EXPECT_TRUE(verdict.summary.contains(QStringLiteral("（Ext4）")));
}

}  // namespace
}  // namespace tolvane::views
