/*
 * Turns one volume's stored facts into the finished texts, symbols and tints of its detail page. A
 * copy of the volume is taken at construction and the methods only read it, so they can be called
 * in any order and work their answer out afresh each time. The capacity figures meet in one
 * private ratio, from which the bar, the percentage and both tints are derived. The row builders
 * decide what exists as well as what it says: a value the volume does not know generally leaves
 * out its row or cell instead of showing a blank.
 */
#include "views/tools/VolumeDetails.h"

#include "support/Format.h"
#include "support/Utf8Text.h"
#include "views/tools/ProductName.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace tolvane::views {

namespace {

QString bytes(std::int64_t count) {
    return QString::fromStdString(support::formatBytes(count));
}

// Goes through validUtf8 before Qt sees the bytes, because names from disks and mounts are plain
// byte strings. Strings read from the volume that are shown as they stand should pass through
// here.
QString text(const std::string& value) {
    return QString::fromStdString(support::validUtf8(value));
}

QString yesNo(bool value) {
    return value ? QStringLiteral("はい") : QStringLiteral("いいえ");
}

}  // namespace

// Takes the volume by value and moves it in, so a caller handing over a temporary pays for no
// copy, and later changes to the caller's volume do not reach this object.
VolumeDetails::VolumeDetails(StorageVolume volume) : m_volume(std::move(volume)) {}

QString VolumeDetails::iconSymbol() const {
    return m_volume.isLocal ? QStringLiteral("internaldrive.fill") : QStringLiteral("externaldrive.fill");
}

QString VolumeDetails::pathText() const {
    return QString::fromStdString(support::pathText(m_volume.url));
}

// The used share before any limiting: it can leave 0...1 when the capacity figures disagree, for
// example 120 used of 100 gives 1.2. Callers that need a bounded value must clamp it themselves,
// as barFraction() does.
double VolumeDetails::usageRatio() const {
    // Guards the division: a volume reporting no capacity counts as 0.0, shown as an empty bar and
    // "0%".
    if (m_volume.totalCapacity < 1)
        return 0.0;
    return static_cast<double>(m_volume.usedCapacity()) / static_cast<double>(m_volume.totalCapacity);
}

// Both limits belong to the higher step: exactly 0.7 is already orange and exactly 0.9 already
// red.
VolumeTint VolumeDetails::shareTint(double ratio) {
    if (ratio < 0.7)
        return VolumeTint::accent;
    if (ratio < 0.9)
        return VolumeTint::orange;
    return VolumeTint::red;
}

// Clamped so that the bar cannot be drawn past its ends: a ratio of 1.2 fills it completely, while
// usagePercentText() still reads "120%".
double VolumeDetails::barFraction() const {
    return std::clamp(usageRatio(), 0.0, 1.0);
}

VolumeTint VolumeDetails::barTint() const {
    return shareTint(barFraction());
}

// Rounds to the nearest whole percent, while the tint is taken from the unrounded ratio. A share
// of 0.698 therefore reads "70%" and is still tinted accent.
QString VolumeDetails::usagePercentText() const {
    return QString::number(static_cast<long long>(std::llround(usageRatio() * 100.0))) + QLatin1Char('%');
}

VolumeTint VolumeDetails::usageTint() const {
    return m_volume.totalCapacity <= 0 ? VolumeTint::accent : shareTint(usageRatio());
}

// Builds one or two rows. The first has four cells; the second has two to four, so the layout must
// not assume rows of equal length.
std::vector<std::vector<CapacityCell>> VolumeDetails::capacityGrid() const {
    std::vector<std::vector<CapacityCell>> grid;
    grid.push_back({
        {QStringLiteral("使用"), bytes(m_volume.usedCapacity()), std::nullopt},
        {QStringLiteral("空き"), bytes(m_volume.availableCapacity), std::nullopt},
        {QStringLiteral("総容量"), bytes(m_volume.totalCapacity), std::nullopt},
        {QStringLiteral("使用率"), usagePercentText(), usageTint()},
    });
    const auto& important = m_volume.availableImportantUsage;
    // The second row hangs entirely on this test. When the important-usage figure is unknown, or
    // equals the plain free space, the opportunistic figure, block size and resource count are
    // left out with it; the block size still appears in fileSystemRows().
    if (important && *important != m_volume.availableCapacity) {
        std::vector<CapacityCell> row{{QStringLiteral("重要用途"), bytes(*important), std::nullopt}};
        if (m_volume.availableOpportunisticUsage)
            row.push_back({QStringLiteral("オポチュ"), bytes(*m_volume.availableOpportunisticUsage), std::nullopt});
        row.push_back(
            {QStringLiteral("ブロック"), QString::number(m_volume.blockSize) + QStringLiteral(" B"), std::nullopt});
        if (m_volume.resourceCount)
            row.push_back({QStringLiteral("リソース数"), QString::number(*m_volume.resourceCount), std::nullopt});
        grid.push_back(std::move(row));
    }
    return grid;
}

QString VolumeDetails::verdictHeading() {
    return productName() + QStringLiteral(" で利用できますか？");
}

// An absent result and an empty list mean different things: std::nullopt says there is no hardware
// record, while a record with no known fields gives an empty vector.
std::optional<std::vector<DetailRow>> VolumeDetails::hardwareRows() const {
    if (!m_volume.hardware)
        return std::nullopt;
    const DiskHardwareInfo& hw = *m_volume.hardware;
    std::vector<DetailRow> rows;
    if (hw.deviceModel)
        rows.push_back({QStringLiteral("型番"), text(*hw.deviceModel), true});
    if (hw.deviceVendor)
        rows.push_back({QStringLiteral("ベンダー"), text(*hw.deviceVendor)});
    if (hw.deviceProtocol)
        rows.push_back({QStringLiteral("接続"), text(*hw.deviceProtocol)});
    if (hw.deviceRevision)
        rows.push_back({QStringLiteral("ファームウェア"), text(*hw.deviceRevision)});
    if (hw.bsdName)
        rows.push_back({QStringLiteral("BSD 名"), text(*hw.bsdName)});
    // Tests whether the answer is known, not what it is: a stored false still adds a row, reading
    // HDD. The writable row below works the same way.
    if (hw.isSolidState)
        rows.push_back({QStringLiteral("メディア"),
                        *hw.isSolidState ? QStringLiteral("SSD（フラッシュ）") : QStringLiteral("HDD（回転）")});
    if (hw.mediaSize)
        rows.push_back({QStringLiteral("メディア容量"), bytes(*hw.mediaSize)});
    if (hw.mediaBlockSize)
        rows.push_back(
            {QStringLiteral("メディアブロックサイズ"), QString::number(*hw.mediaBlockSize) + QStringLiteral(" B")});
    if (hw.isWritable)
        rows.push_back({QStringLiteral("書き込み可能"), yesNo(*hw.isWritable)});
    return rows;
}

std::vector<DetailRow> VolumeDetails::fileSystemRows() const {
    std::vector<DetailRow> rows;
    // Cleaned first and then upper-cased, so "apfs" is shown as "APFS".
    rows.push_back({QStringLiteral("種別"), text(m_volume.fileSystemType).toUpper()});
    if (m_volume.subtype)
        rows.push_back({QStringLiteral("サブタイプ"), QString::number(*m_volume.subtype)});
    if (m_volume.formatDescription)
        rows.push_back({QStringLiteral("フォーマット"), text(*m_volume.formatDescription)});
    if (m_volume.uuid)
        rows.push_back({QStringLiteral("UUID"), text(*m_volume.uuid), true});
    if (m_volume.creationDate)
        rows.push_back({QStringLiteral("作成日"), QString::fromStdString(support::formatDate(*m_volume.creationDate))});
    // An empty source counts as missing here, unlike the optional strings above, which need only
    // be present to get a row.
    if (m_volume.mountSource && !m_volume.mountSource->empty())
        rows.push_back({QStringLiteral("マウント元"), text(*m_volume.mountSource), true});
    rows.push_back(
        {QStringLiteral("クラスタ / ブロックサイズ"), QString::number(m_volume.blockSize) + QStringLiteral(" バイト")});
    QLocale locale;
    locale.setNumberOptions(QLocale::DefaultNumberOptions);  // with digit grouping, also in the C locale
    rows.push_back({QStringLiteral("総ブロック数"), locale.toString(static_cast<qulonglong>(m_volume.totalBlocks))});
    if (m_volume.maximumFileSize)
        rows.push_back({QStringLiteral("最大ファイルサイズ"), bytes(*m_volume.maximumFileSize)});
    return rows;
}

std::vector<BadgeRow> VolumeDetails::mountStateRows() const {
    // The labels and symbols point at string literals, which outlive the table. There is no tint
    // for false because an unset state is drawn in secondary whatever the row.
    struct Badge {
        const char16_t* label;
        bool value;
        const char16_t* trueSymbol;
        VolumeTint trueTint;
        const char16_t* falseSymbol;
    };
    // The order here is the order on the page. Read-only is the one state whose true tint is
    // orange rather than green.
    const Badge badges[] = {
        {u"読み取り専用", m_volume.isReadOnly, u"lock.fill", VolumeTint::orange, u"lock.open.fill"},
        {u"暗号化", m_volume.isEncrypted, u"checkmark.seal.fill", VolumeTint::green, u"circle"},
        {u"内蔵", m_volume.isInternal, u"checkmark.circle.fill", VolumeTint::green, u"minus.circle"},
        {u"リムーバブル", m_volume.isRemovable, u"checkmark.circle.fill", VolumeTint::green, u"minus.circle"},
        {u"Eject 可能", m_volume.isEjectable, u"checkmark.circle.fill", VolumeTint::green, u"minus.circle"},
        {u"自動マウント", m_volume.isAutomounted, u"checkmark.circle.fill", VolumeTint::green, u"minus.circle"},
        {u"Finder に表示", m_volume.isBrowsable, u"checkmark.circle.fill", VolumeTint::green, u"minus.circle"},
        {u"ルート FS", m_volume.isRoot, u"house.fill", VolumeTint::green, u"circle"},
    };
    std::vector<BadgeRow> rows;
    // Picks one side of each entry. An encrypted volume gets the seal in green with "はい"; an
    // unencrypted one gets the circle in secondary with "いいえ".
    for (const Badge& s : badges) {
        rows.push_back({QString::fromUtf16(s.label), s.value,
                        QString::fromUtf16(s.value ? s.trueSymbol : s.falseSymbol),
                        s.value ? s.trueTint : VolumeTint::secondary, yesNo(s.value)});
    }
    return rows;
}

QString VolumeDetails::mountFlagLabel(StorageVolume::MountFlag flag) {
    using Flag = StorageVolume::MountFlag;
    // Has no default case, so a compiler that checks enum switches can point out a flag added
    // without a label. A value outside the enum falls through to the empty string.
    switch (flag) {
    case Flag::readOnly: return QStringLiteral("RDONLY");
    case Flag::synchronous: return QStringLiteral("SYNC");
    case Flag::noExec: return QStringLiteral("NOEXEC");
    case Flag::noSuid: return QStringLiteral("NOSUID");
    case Flag::noDev: return QStringLiteral("NODEV");
    case Flag::async: return QStringLiteral("ASYNC");
    case Flag::dontBrowse: return QStringLiteral("DONTBROWSE");
    case Flag::quota: return QStringLiteral("QUOTA");
    case Flag::local: return QStringLiteral("LOCAL");
    case Flag::rootfs: return QStringLiteral("ROOTFS");
    case Flag::automounted: return QStringLiteral("AUTOMOUNTED");
    case Flag::journaled: return QStringLiteral("JOURNALED");
    case Flag::noAtime: return QStringLiteral("NOATIME");
    }
    return {};
}

QString VolumeDetails::mountFlagsText() const {
    QStringList labels;
    // Walks the fixed list of flags and asks the volume's set about each, so the text follows the
    // list's order however the set was filled. A flag absent from that list would not be shown.
    for (const auto flag : StorageVolume::allMountFlags()) {
        if (m_volume.mountFlags.contains(flag))
            labels << mountFlagLabel(flag);
    }
    return labels.join(QStringLiteral(", "));
}

// Returns no row for an empty set, so the label does not stand beside an empty value.
std::optional<DetailRow> VolumeDetails::mountFlagsRow() const {
    if (m_volume.mountFlags.empty())
        return std::nullopt;
    return DetailRow{QStringLiteral("マウントフラグ"), mountFlagsText()};
}

QString VolumeDetails::compressionLineText() const {
    return m_volume.capabilities.supportsCompression ? QStringLiteral("decmpfs 透過圧縮 — 対応")
                                                     : QStringLiteral("decmpfs 透過圧縮 — 未対応");
}

// Every capability listed gets a row whether supported or not; only its value changes. Journaling
// has two rows because being able to journal and doing so are separate facts: a volume may have
// the first true and the second false. Compression is left to compressionLineText().
std::vector<CapabilitySection> VolumeDetails::capabilitySections() const {
    const auto& c = m_volume.capabilities;
    return {
        {QStringLiteral("ストレージ機能"),
         {{QStringLiteral("ハードリンク"), c.supportsHardLinks},
          {QStringLiteral("シンボリックリンク"), c.supportsSymbolicLinks},
          {QStringLiteral("ジャーナリング対応"), c.supportsJournaling},
          {QStringLiteral("ジャーナリング有効"), c.isJournaling},
          {QStringLiteral("スパースファイル"), c.supportsSparseFiles},
          {QStringLiteral("ゼロラン圧縮"), c.supportsZeroRuns},
          {QStringLiteral("ファイルクローン (APFS)"), c.supportsCloning},
          {QStringLiteral("不変ファイル"), c.supportsImmutableFiles},
          {QStringLiteral("ファイル保護"), c.supportsFileProtection}}},
        {QStringLiteral("命名 / リネーム"),
         {{QStringLiteral("大文字小文字区別"), c.supportsCaseSensitive},
          {QStringLiteral("大文字小文字保持"), c.supportsCasePreserved},
          {QStringLiteral("リネーム"), c.supportsRenaming},
          {QStringLiteral("RENAME_SWAP"), c.supportsSwapRenaming},
          {QStringLiteral("RENAME_EXCL"), c.supportsExclusiveRenaming}}},
        {QStringLiteral("セキュリティ / メタデータ"),
         {{QStringLiteral("アドバイザリロック"), c.supportsAdvisoryFileLocking},
          {QStringLiteral("拡張セキュリティ"), c.supportsExtendedSecurity},
          {QStringLiteral("アクセス権限"), c.supportsAccessPermissions},
          {QStringLiteral("永続 ID"), c.supportsPersistentIDs},
          {QStringLiteral("ボリュームサイズ取得"), c.supportsVolumeSizes},
          {QStringLiteral("ルート日時"), c.supportsRootDirectoryDates}}},
    };
}

}  // namespace tolvane::views
