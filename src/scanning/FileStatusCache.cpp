#include "scanning/FileStatusCache.h"

namespace tolvane::scanning {

FileStatusCache::FileStatusCache(QObject* parent) : QObject(parent) {}

}  // namespace tolvane::scanning
