#include "ui/kit/route_names.h"

#include <QUrl>

#include "ui/kit/navigator.h"

namespace corvena::ui {

namespace route_names {

QString profile(const QString& userId, const QString& groupId) {
    QString name = QStringLiteral("/profile/") + userId;
    if (!groupId.isEmpty()) {
        // Encoded as a URI component: letters, digits and "-_.!~*'()" stay.
        name += QStringLiteral("?groupId=") + QString::fromLatin1(QUrl::toPercentEncoding(groupId, "!*'()"));
    }
    return name;
}

QString chat(const QString& chatId) {
    return QStringLiteral("/chat/") + chatId;
}

}  // namespace route_names

bool returnToExistingRoute(Navigator* navigator, const QString& name) {
    return navigator != nullptr && navigator->returnTo(name);
}

}  // namespace corvena::ui
