/*
 * Rewrites an SDP offer line by line, changing only its first video section. The media line may
 * gain a payload type at once, while new attribute lines wait in a list until the section ends.
 * Other sections pass through as they are.
 */
#include "core/calls/simulcast_offer.h"

#include <QRegularExpression>
#include <QStringList>
#include <set>

namespace corvena::calls {

namespace {

// The CNAME the offer already gives its streams, so that the media server
// takes all of them as one member's.
QString cnameOf(const QStringList& lines) {
    static const QRegularExpression cname(QStringLiteral("^a=ssrc:\\d+ cname:(\\S+)"));
    for (const QString& line : lines) {
        if (const auto match = cname.match(line); match.hasMatch()) {
            return match.captured(1);
        }
    }
    return QStringLiteral("corvena");
}

// Payload types start at the fourth field: "m=video 9 UDP/TLS/RTP/SAVPF 96 97" gives 98. When 96
// to 127 are all taken the result is -1, and the caller adds no VP8.
int unusedPayload(const QString& mediaLine) {
    std::set<int> used;
    const QStringList fields = mediaLine.split(u' ');
    for (qsizetype i = 3; i < fields.size(); ++i) {
        used.insert(fields[i].toInt());
    }
    for (int payload = 96; payload <= 127; ++payload) {
        if (!used.contains(payload)) {
            return payload;
        }
    }
    return -1;
}

}  // namespace

QString simulcastOffer(const QString& sdp, const std::optional<SimulcastSsrcs>& layers, bool backupVp8) {
    QStringList lines = sdp.split(QStringLiteral("\r\n"));
    // Text ending in a line break splits into a last empty part. It is set aside so that lines
    // added to a final video section do not follow a blank line, and the break is restored at the
    // end.
    const bool trailing = !lines.isEmpty() && lines.back().isEmpty();
    if (trailing) {
        lines.removeLast();
    }
    const QString cname = cnameOf(lines);
    QStringList out;
    bool inVideo = false, done = false;
    QStringList added;
    const auto closeVideo = [&] {
        out += added;
        added.clear();
        inVideo = false;
        // Keeps later video sections from being rewritten.
        done = true;
    };
    for (const QString& line : lines) {
        if (line.startsWith(u"m=")) {
            if (inVideo) {
                closeVideo();
            }
            if (!done && line.startsWith(u"m=video ")) {
                inVideo = true;
                QString media = line;
                const int payload = backupVp8 ? unusedPayload(line) : -1;
                if (payload > 0) {
                    // SDP lists payload types by preference, so the last place makes VP8 the least
                    // preferred.
                    media += u' ' + QString::number(payload);
                    const QString pt = QString::number(payload);
                    added << QStringLiteral("a=rtpmap:%1 VP8/90000").arg(pt)
                          << QStringLiteral("a=rtcp-fb:%1 nack").arg(pt)
                          << QStringLiteral("a=rtcp-fb:%1 nack pli").arg(pt)
                          << QStringLiteral("a=rtcp-fb:%1 ccm fir").arg(pt);
                }
                if (layers) {
                    // Copies 11 and 22 give "a=ssrc-group:SIM 11 22", then one CNAME line for
                    // each.
                    added << QStringLiteral("a=ssrc-group:SIM %1 %2").arg(layers->low).arg(layers->high);
                    for (const quint32 ssrc : {layers->low, layers->high}) {
                        added << QStringLiteral("a=ssrc:%1 cname:%2").arg(ssrc).arg(cname);
                    }
                }
                out << media;
                continue;
            }
        }
        // The section's own SSRC lines name one stream; the group replaces them.
        if (inVideo && layers && (line.startsWith(u"a=ssrc:") || line.startsWith(u"a=ssrc-group:"))) {
            continue;
        }
        out << line;
    }
    // A video section that comes last has no following media line to close it.
    if (inVideo) {
        closeVideo();
    }
    QString text = out.join(QStringLiteral("\r\n"));
    if (trailing) {
        text += QStringLiteral("\r\n");
    }
    return text;
}

}  // namespace corvena::calls
