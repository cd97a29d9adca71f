#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/clock.h"
#include "core/model/social_models.h"
#include "ui/kit/owned_task.h"

namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui {

class PostActionServices;
struct PostChoiceSheet;

// One entry of a post's "more" menu; `action` is what the menu answers.
struct PostMenuEntry {
    QString action;
    QString label;
    QString icon;  // a Material Icons ligature
    bool destructive = false;

    // {value, label, icon, destructive}, as the menus show it.
    QVariantMap toVariant() const;
    bool operator==(const PostMenuEntry&) const = default;
};

// The entries a post offers, in menu order: the owner's settings or report
// and block, then share, reshare and copy, then the owner's delete.
std::vector<PostMenuEntry> postMenuEntries(const model::FeedPost& post, bool canBoost, bool isOwner,
                                           const Clock& clock, bool canReshare = false);
QVariantList menuVariants(const std::vector<PostMenuEntry>& entries);

// Whether the post carries a video (a medium of a "video/" type).
bool postHasVideo(const model::FeedPost& post);
// The sheets of "谁可以看" and "谁可以回复" for the post.
PostChoiceSheet postVisibilitySheet(const model::FeedPost& post);
PostChoiceSheet postReplyPolicySheet(const model::FeedPost& post);

// Carries out an owner's setting: "visibility", "reply", "pin-on",
// "pin-off", "boost", "copy". True when the post's visibility, reply policy
// or pin state changed. Failures pass to the caller ("可见范围未保存" and
// "回复权限未保存" when the server saved another value).
QCoro::Task<bool> handlePostOwnerAction(const PostActionServices& services,
                                        repository::SocialRepository& repository, model::FeedPost post,
                                        QString action);

// Asks with the delete dialog; true only when the post was deleted.
QCoro::Task<bool> deletePostWithConfirmation(const PostActionServices& services,
                                             repository::SocialRepository& repository, model::FeedPost post);

// The delete dialog of an owner's post: "删除动态？" with "取消" and "删除".
class PostManagementDialogState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("opened by deletePostWithConfirmation")
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString submitLabel READ submitLabel NOTIFY changed)

public:
    static constexpr const char* kTitle = "删除动态？";
    static constexpr const char* kContent = "删除后动态和评论将不再对其他人显示。此操作无法撤销。";
    static constexpr const char* kGone = "动态已删除或暂不可查看，请关闭后刷新。";
    static constexpr const char* kUnconfirmed = "删除尚未确认，请重试。";

    PostManagementDialogState(repository::SocialRepository* repository, model::FeedPost post,
                              QObject* parent = nullptr);

    bool busy() const { return _busy; }
    QString error() const { return _error.value_or(QString()); }
    QString submitLabel() const;
    const model::FeedPost& post() const { return _post; }

    // "删除": deletes the post; closes with yes on success, shows the failure
    // and stays open otherwise.
    Q_INVOKABLE void submit();
    OwnedTask<void> submitAsync();
    // "取消", a tap outside, Escape: closes with no answer unless busy.
    Q_INVOKABLE void cancel();
    // The view went away: nothing pending touches it again.
    Q_INVOKABLE void detach() { _present = false; }

signals:
    void changed();
    // Once: true after a deletion, false on cancel.
    void closed(bool deleted);

private:
    QPointer<repository::SocialRepository> _repository;
    model::FeedPost _post;
    bool _busy = false;
    bool _present = true;
    std::optional<QString> _error;
};

// The icon button that opens a post's menu in an anchored panel. The
// card (or the detail page) gives the entry builder, the selection handler
// and, optionally, a step run before the entries are built.
class PostOptionsButtonState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the post card")
    Q_PROPERTY(QString tooltip READ tooltip CONSTANT)
    Q_PROPERTY(QString icon READ icon CONSTANT)
    Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
    Q_PROPERTY(bool open READ isOpen NOTIFY changed)

public:
    struct Callbacks {
        std::function<QVariantList()> itemBuilder;
        std::function<QCoro::Task<void>(QString value)> onSelected;
        std::function<QCoro::Task<void>()> onOpen;  // may be empty
        std::function<QCoro::Task<std::optional<QString>>(QVariantList, std::optional<QPointF>)> showPanel;
    };

    PostOptionsButtonState(QString tooltip, QString icon, Callbacks callbacks, QObject* parent = nullptr);

    const QString& tooltip() const { return _tooltip; }
    const QString& icon() const { return _icon; }
    bool enabled() const { return _enabled; }
    void setEnabled(bool enabled);
    bool isOpen() const { return _open; }

    // The button was pressed; `anchor` is the middle of its bottom edge in
    // window coordinates (none when it has no size).
    Q_INVOKABLE void press(QPointF anchor = {}, bool anchored = true);
    OwnedTask<void> show(std::optional<QPointF> anchor);

signals:
    void changed();

private:
    QString _tooltip;
    QString _icon;
    Callbacks _callbacks;
    bool _enabled = true;
    bool _open = false;
};

}  // namespace corvena::ui
