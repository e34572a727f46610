/*
 * Builds the sleep inhibition's reason text around the run's label.
 */
#include "operations/IdleInhibitor.h"

namespace tolvane::operations {

QString inhibitionReason(const QString& label) {
    return QStringLiteral("Brisma: ") + label + QStringLiteral(" in progress");
}

}  // namespace tolvane::operations
