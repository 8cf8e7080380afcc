/*
 * Holds the process's one set of dialog entries, created on first use.
 */
#include "gui/framework/item_dialogs.h"

namespace ondavera {

TItemDialogs& ItemDialogs() {
    static TItemDialogs dialogs;
    return dialogs;
}

} // namespace ondavera
