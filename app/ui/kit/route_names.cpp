#include "ui/kit/route_names.h"

#include <QUrl>

#include "ui/kit/navigator.h"

namespace corvena::ui {

namespace route_names {

namespace {

// Encoded as a URI component: letters, digits and "-_.!~*'()" stay.
QString uriComponent(const QString& text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text, "!*'()"));
}

}  // namespace

QString profile(const QString& userId, const QString& groupId) {
    // The user part is encoded too, so no text can pose as another route.
    QString name = QStringLiteral("/profile/") + uriComponent(userId);
    if (!groupId.isEmpty()) {
        name += QStringLiteral("?groupId=") + uriComponent(groupId);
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
