/*
 * Keeps the latest progress map and signals changed() only for a differing map before disposal.
 */
#include "core/model/video_cache_progress.h"

namespace corvena::repository {

void VideoCacheProgress::setValue(Map value) {
    if (_disposed || value == _value) {
        return;
    }
    // Stored before the signal, so directly connected slots already read the new map.
    _value = std::move(value);
    emit changed();
}

}  // namespace corvena::repository
