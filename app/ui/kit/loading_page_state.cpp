/*
 * Setting the busy flag announces the change even when the value stays the same.
 */
#include "ui/kit/loading_page_state.h"

namespace corvena::ui {

void LoadingPageState::setBusy(bool busy) {
    _busy = busy;
    emit changed();
}

}  // namespace corvena::ui
