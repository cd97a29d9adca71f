/*
 * Hands out one desk per server, looks up ads by placement and issues a ticket for a shown ad.
 */
#include <QUuid>

#include "advertising_desk.h"
#include "test_server.h"

namespace corvena::testserver {

AdvertisingDesk& AdvertisingDesk::of(TestServer& server) {
    if (auto* existing = server.findChild<AdvertisingDesk*>(QString(), Qt::FindDirectChildrenOnly)) {
        return *existing;
    }
    return *new AdvertisingDesk(&server);
}

// The first ad in list order wins when two share a placement; null means none matches.
const AdvertisingDesk::Ad* AdvertisingDesk::adFor(const QString& placement) const {
    for (const Ad& ad : ads) {
        if (ad.placement == placement) {
            return &ad;
        }
    }
    return nullptr;
}

Json AdvertisingDesk::show(const Ad& ad, const QString& userId) {
    const QString ticket = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // A fresh ticket per showing, so one ad shown twice to one user leaves two entries.
    tickets[ticket] = {userId, ad.id, 0};
    return Json{{"id", ad.id.toStdString()},
                {"ticketId", ticket.toStdString()},
                {"title", ad.title.toStdString()},
                {"body", ad.body.toStdString()},
                {"coverUrl", ad.coverUrl.toStdString()},
                {"targetUrl", ad.targetUrl.toStdString()}};
}

}  // namespace corvena::testserver
