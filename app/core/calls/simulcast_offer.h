#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

namespace corvena::calls {

// The two copies of a publisher's video: a smaller one and the full picture.
struct SimulcastSsrcs {
    quint32 low = 0;
    quint32 high = 0;
};

// The publisher's offer as the media server reads simulcast from it: with
// `layers` the first video section names both copies' SSRCs under one CNAME
// and groups them (lowest first) as "SIM". With `backupVp8` the section also
// lists VP8 after its own codecs, on a payload type it does not use yet.
QString simulcastOffer(const QString& sdp, const std::optional<SimulcastSsrcs>& layers, bool backupVp8);

}  // namespace corvena::calls
