/*
 * Decides whether a volume can hold compressed files and words the answer for display. forVolume()
 * tests read-only first, then the file-system type together with the volume's own compression
 * flag, and each outcome fills symbol, tint, title and summary. Notes are added only to the last
 * two outcomes.
 */
#include "views/tools/CmpfsAvailabilityVerdict.h"

#include "views/tools/ProductName.h"

namespace tolvane::views {

// The prefix test also takes in names such as "hfsplus"; the other two must match in full once
// lowered.
bool isCompressionFileSystem(const QString& fileSystemType) {
    const QString type = fileSystemType.toLower();
    return type == QLatin1String("apfs") || type.startsWith(QLatin1String("hfs")) ||
           type == QLatin1String("fuse.brisma");
}

CmpfsAvailabilityVerdict CmpfsAvailabilityVerdict::forVolume(const StorageVolume& volume) {
    const QString type = QString::fromStdString(volume.fileSystemType);
    const bool supported = isCompressionFileSystem(type);
    const bool capable = volume.capabilities.supportsCompression;
    const QString product = productName();

    CmpfsAvailabilityVerdict verdict;
    // Comes before the type test, so even a read-only volume of an unsupported type is reported as
    // read-only.
    if (volume.isReadOnly) {
        verdict.symbol = QStringLiteral("lock.fill");
        verdict.tint = VolumeTint::secondary;
        verdict.title = QStringLiteral("読み取り専用");
        verdict.summary = QStringLiteral(
            "このボリュームは読み取り専用でマウントされているため、書き込みを伴う圧縮 / 解除は実行できません。");
        return verdict;
    }
    if (supported && capable) {
        verdict.symbol = QStringLiteral("checkmark.circle.fill");
        verdict.tint = VolumeTint::green;
        verdict.title = QStringLiteral("利用できます");
        // The placeholders shift: with a format description %1 is the format and %2 the product,
        // without one %1 is the product.
        verdict.summary =
            volume.formatDescription
                ? QStringLiteral("%1 上で decmpfs 透過圧縮が利用可能です。%2 から登録 / 圧縮 / 解除を実行できます。")
                      .arg(QString::fromStdString(*volume.formatDescription), product)
                : QStringLiteral("decmpfs 透過圧縮が利用可能です。%1 から登録 / 圧縮 / 解除を実行できます。")
                      .arg(product);
        // These conditions are independent, so one volume can collect several notes.
        if (!volume.isLocal)
            verdict.notes << QStringLiteral(
                "リモート / ネットワーク FS の可能性。レイテンシ / 同期で剥がれる恐れあり。");
        if (volume.isEjectable)
            verdict.notes << QStringLiteral("外部メディア。マウント解除でアクセス不可になります。");
        if (volume.isEncrypted)
            verdict.notes << QStringLiteral(
                "暗号化済み。暗号化レイヤと decmpfs は両立しますが、I/O 速度は実機性能に依存します。");
        return verdict;
    }
    verdict.symbol = QStringLiteral("xmark.circle.fill");
    verdict.tint = VolumeTint::red;
    verdict.title = QStringLiteral("利用できません");
    const QString shownType = volume.formatDescription ? QString::fromStdString(*volume.formatDescription) : type;
    verdict.summary =
        QStringLiteral("このボリューム（%1）は decmpfs 透過圧縮に対応していません。%2 で圧縮 / 解除はできません。")
            .arg(shownType, product);
    // Both reasons may apply: an ext4 volume without the capability gets two notes, a fuse.brisma
    // one without it only the second.
    if (!supported)
        verdict.notes << QStringLiteral("対応 FS: Brisma ボリューム（fuse.brisma）");
    if (!capable)
        verdict.notes << QStringLiteral("カーネルが報告する compression capability が無効です。");
    return verdict;
}

}  // namespace tolvane::views
