#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <optional>

#include "core/links/social_text.h"
#include "core/model/repository_records.h"
#include "ui/kit/owned_task.h"
#include "ui/shell/app_shell_state.h"

namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui {

class LinkPreviewCards;

// One link card under a message: the account's shared preview of the link
// (the persisted one drawn while a new one loads), the card's lines, and
// what a tap does. Links gone for this viewer (401, 403, 404, 410) lose
// their snapshot and show "暂时无法查看" with "轻点重试"; other failures keep
// the snapshot shown. A change of the account's relationships or groups
// resolves the card again.
class LinkCardState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* repository READ repository WRITE setRepository NOTIFY changed)
    // {text, kind, target} of the timeline's link cards.
    Q_PROPERTY(QVariantMap link READ link WRITE setLink NOTIFY changed)
    Q_PROPERTY(QString kind READ kindName NOTIFY changed)
    Q_PROPERTY(QString topLine READ topLine NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString body READ body NOTIFY changed)
    Q_PROPERTY(bool showBody READ showBody NOTIFY changed)
    Q_PROPERTY(QString avatarUrl READ avatarUrl NOTIFY changed)
    Q_PROPERTY(QString icon READ icon NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    Q_PROPERTY(bool hasSnapshot READ hasSnapshot NOTIFY changed)

public:
    static constexpr const char* kUnavailable = "暂时无法查看";
    static constexpr const char* kTapToRetry = "轻点重试";
    static constexpr const char* kOpenFailed = "暂时无法打开，请稍后重试";

    explicit LinkCardState(QObject* parent = nullptr);

    QObject* repository() const;
    void setRepository(QObject* repository);
    QVariantMap link() const { return _linkMap; }
    void setLink(const QVariantMap& link);

    QString kindName() const;
    QString topLine() const;
    QString title() const;
    QString body() const;
    bool showBody() const;
    QString avatarUrl() const;
    QString icon() const;
    bool loading() const { return _loading; }
    bool failed() const { return _failed; }
    bool hasSnapshot() const { return shown().has_value(); }
    // What a tap opens: "corvena:<kind>:<target>", the user or group the link
    // turned out to name; empty without a snapshot.
    QString openHref() const;

    // With a snapshot: asks the page to open it; after a failure without one:
    // asks the server again at once; while loading: nothing.
    Q_INVOKABLE void tap();
    // Resolves the card; `force` skips the shared entry and the persisted snapshot.
    void resolve(bool force = false);

    // "群组邀请", "群组", "动态" or "个人主页".
    static QString kindLabel(const links::SocialTextPart& link);
    // The card link of a timeline role entry.
    static std::optional<links::SocialTextPart> partOf(const QVariantMap& link);

signals:
    void changed();
    // The page opens the preview of this link address.
    void activated(const QString& href);

private:
    repository::SocialRepository* repo() const;
    std::optional<repository::LinkPreviewSnapshot> shown() const;
    void watchRevisions();
    OwnedTask<void> run(int token, bool force);

    QPointer<QObject> _repository;
    QVariantMap _linkMap;
    std::optional<links::SocialTextPart> _link;
    QString _revision;
    std::optional<repository::LinkPreviewSnapshot> _initial;
    std::optional<repository::LinkPreviewSnapshot> _value;
    bool _loading = false;
    bool _failed = false;
    bool _gone = false;
    int _token = 0;
    QMetaObject::Connection _watch;
};

// The names of link kinds in the timeline's roles and link addresses
// ("user", "post", "group", "group-invite", "topic", "mention", "sticker",
// "security-devices", "web").
QString linkKindName(links::SocialLinkKind kind);
std::optional<links::SocialLinkKind> linkKindFromName(const QString& name);

// The preview sheets that in-app links open (a card, or a link in the text):
// loads the user, group, invitation or post and answers the sheet to show.
QCoro::Task<QVariantMap> loadLinkSheet(repository::SocialRepository* repository, links::SocialTextPart link,
                                       std::optional<QString> targetId, bool groupByHandle);

// Opens in-app links (of message texts and link cards) in the page's
// preview dialog, one at a time; a failure leaves "暂时无法打开，请稍后重试".
class LinkSheetOpener : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The account's repository comes from the shell; a test may set it directly.
    Q_PROPERTY(corvena::ui::AppShellState* shell READ shell WRITE setShell NOTIFY changed)
    Q_PROPERTY(QObject* repository READ repository WRITE setRepository NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)

public:
    using QObject::QObject;

    AppShellState* shell() const { return _shell; }
    void setShell(AppShellState* shell);
    QObject* repository() const;
    void setRepository(QObject* repository);
    bool busy() const { return _busy; }

    // A link of the text as the timeline writes it, "corvena:<kind>:<target>";
    // false for web addresses and kinds without a preview.
    Q_INVOKABLE bool openHref(const QString& href);

signals:
    void changed();
    void openPreview(const QVariantMap& sheet);
    void notice(const QString& text);

private:
    OwnedTask<void> run(links::SocialTextPart link);

    QPointer<AppShellState> _shell;
    QPointer<QObject> _repository;
    bool _busy = false;
};

}  // namespace corvena::ui
