#pragma once

#include <QObject>
#include <QString>
#include <map>
#include <set>
#include <vector>

#include "server_types.h"

namespace corvena::testserver {

class TestServer;

// The ads users are shown: advertisers' ads by placement, each showing under a
// new impression ticket, the confirmed impressions (the first confirmation of
// a ticket charges the advertiser's campaign) and the feedback users gave, and
// who turned ads off. Routes in routes/routes_advertising_desk.cpp; what
// the desk does not hold goes on to the plain advertising routes.
class AdvertisingDesk : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    struct Ad {
        QString id;
        QString placement;
        QString title;
        QString body;
        QString coverUrl;
        QString targetUrl;
    };
    struct Ticket {
        QString userId;
        QString adId;
        int confirmations = 0;
        // The advertiser's campaign was charged for this impression.
        bool charged = false;
    };

    static AdvertisingDesk& of(TestServer& server);

    const Ad* adFor(const QString& placement) const;
    // A new ticket for this showing of the ad; the answer's "ad" object.
    Json show(const Ad& ad, const QString& userId);

    std::vector<Ad> ads;
    std::map<QString, Ticket> tickets;  // by ticket id
    std::set<QString> disabledUsers;
    // (ticket or campaign id, action) in the order received.
    std::vector<std::pair<QString, QString>> feedback;
};

}  // namespace corvena::testserver
