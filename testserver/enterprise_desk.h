#pragma once

#include <QObject>
#include <QString>
#include <map>
#include <vector>

#include "server_types.h"

namespace corvena::testserver {

class TestServer;

// Enterprise plans: the catalogue's support object (reference cards and the official
// support account), each user's inquiries (newest first) and the custom plans granted.
// Routes in routes/routes_enterprise.cpp.
class EnterpriseDesk : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The desk of a test server, made on first use with an empty support object.
    static EnterpriseDesk& of(TestServer& server);

    Json support = Json::object();
    std::map<QString, std::vector<Json>> inquiries;
    std::map<QString, std::vector<Json>> plans;

    // Records an inquiry as the route received it; answers the stored record.
    Json addInquiry(const QString& userId, const Json& body);
};

}  // namespace corvena::testserver
