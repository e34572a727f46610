#include "gate/SelfCheckRecordStore.h"

#include <QString>
#include <QStringList>

namespace tolvane::gate {

namespace {

// The list as stored; anything that is not a list of texts counts as empty.
// INI settings read a one-element list back as a plain text, so that form is
// a list of one.
QStringList passedKeys(const UserDefaults& defaults) {
    const QVariant value = defaults.value(SelfCheckRecordStore::defaultsKey);
    switch (value.typeId()) {
    case QMetaType::QStringList: return value.toStringList();
    case QMetaType::QString: return {value.toString()};
    case QMetaType::QVariantList: {
        QStringList list;
        for (const QVariant& element : value.toList()) {
            if (element.typeId() != QMetaType::QString) {
                return {};
            }
            list.append(element.toString());
        }
        return list;
    }
    default: return {};
    }
}

QString text(const std::string& value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

}  // namespace

bool SelfCheckRecordStore::hasPassed(const SelfCheckKey& key) const {
    return passedKeys(m_defaults).contains(text(key.storageValue()));
}

void SelfCheckRecordStore::record(const SelfCheckOutcome& outcome, const SelfCheckKey& key) const {
    if (!outcome.isPassed()) {
        return;
    }
    const QString entry = text(key.storageValue());
    QStringList list = passedKeys(m_defaults);
    list.removeAll(entry);
    list.append(entry);
    while (list.size() > static_cast<qsizetype>(capacity)) {
        list.removeFirst();
    }
    m_defaults.setValue(defaultsKey, list);
}

}  // namespace tolvane::gate
