#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

#include "core/links/link_origins.h"

namespace corvena::links {

// Builds and recognises the app's own public links: profiles, posts, groups,
// invitations and sticker packs on the public web hosts. A text that is not
// one of these links is "not ours" (nullopt or false), never an error.
class SocialLinks {
public:
    explicit SocialLinks(LinkOrigins origins);

    // Builders; a malformed argument throws FormatException.
    QString postLink(const QString& postId) const;       // "Invalid post"
    QString userLink(const QString& handle) const;       // "Invalid user"
    QString groupLink(const QString& handleOrId) const;  // "Invalid group handle" / "Invalid group"
    QString publicGroupLink(const QString& handle, const QString& groupId) const;
    QString groupInviteLink(const QString& token) const;  // "Invalid invite"

    std::optional<QString> publicHandleFromLink(const QString& text) const;
    std::optional<QString> groupIdFromLink(const QString& text) const;
    std::optional<QString> postIdFromLink(const QString& text) const;
    std::optional<QString> stickerPackIdFromLink(const QString& text) const;
    std::optional<QString> groupInviteToken(const QString& text) const;
    bool isCorvenaPublicLink(const QString& text) const;

    const LinkOrigins& origins() const { return _origins; }

private:
    // The decoded path segments of a link on a public web host, or nullopt.
    std::optional<QStringList> publicLinkSegments(const QString& text) const;
    std::optional<QString> idAfter(const QString& text, QStringView word) const;

    LinkOrigins _origins;
    QString _base;
    QStringList _publicHosts;
};

// "corvena://security/devices", exactly.
bool isLoginDevicesLink(const QString& text);
// An http or https address with a plain ASCII host name; "https://" is put in
// front of a text without a scheme.
std::optional<QUrl> externalWebUri(const QString& text);
// Drops trailing sentence punctuation and unbalanced closing brackets.
QString trimLinkPunctuation(const QString& text);

// The id patterns of links, exposed for the text splitter and the tests.
bool isLinkId(QStringView text);
bool isGroupHandle(QStringView text);
bool isInviteToken(QStringView text);

}  // namespace corvena::links
