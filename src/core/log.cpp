/*
 * Defines each logging category declared in the header under a dotted name, so a Qt logging rule
 * with a wildcard, such as "penvale.logic.*", can switch a whole layer or one feature.
 */
#include "core/log.h"

namespace penvale {

Q_LOGGING_CATEGORY(lcCore, "penvale.core")
Q_LOGGING_CATEGORY(lcStore, "penvale.store")
Q_LOGGING_CATEGORY(lcHost, "penvale.host")
Q_LOGGING_CATEGORY(lcWorkspace, "penvale.logic.workspace")
Q_LOGGING_CATEGORY(lcEditor, "penvale.logic.editor")
Q_LOGGING_CATEGORY(lcAi, "penvale.logic.ai")
Q_LOGGING_CATEGORY(lcSafety, "penvale.logic.safety")
Q_LOGGING_CATEGORY(lcShelf, "penvale.logic.shelf")
Q_LOGGING_CATEGORY(lcStats, "penvale.logic.stats")
Q_LOGGING_CATEGORY(lcExchange, "penvale.logic.exchange")
Q_LOGGING_CATEGORY(lcUi, "penvale.ui")

}  // namespace penvale
