#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>

#include "core/model/social_models.h"
#include "ui/kit/owned_task.h"
#include "ui/plaza/post_services.h"

namespace corvena::ui {

class PostContentState;

// Opens the share sheet with the post's link ("分享动态", plain text);
// nothing when the id makes no link (the toast says so) or there is no sheet.
QCoro::Task<void> sharePostLink(QPointer<PostActionServices> services, QString postId);

// The post page of the signed-out app: the post as the local repository
// holds it, its "分享" action and the notice that likes, comments and
// bookmarks need an account. Nothing here writes.
class ReadonlyPostState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("opened by the post opener")
    Q_PROPERTY(QString postId READ postId CONSTANT)
    Q_PROPERTY(QString authorId READ authorId CONSTANT)
    Q_PROPERTY(QString displayName READ displayName CONSTANT)
    Q_PROPERTY(QString handleText READ handleText CONSTANT)
    Q_PROPERTY(QString initial READ initial CONSTANT)
    Q_PROPERTY(QString avatarUrl READ avatarUrl CONSTANT)
    Q_PROPERTY(QString metaLine READ metaLine CONSTANT)
    // Read out as shown: there is no view count to spell out.
    Q_PROPERTY(QString metaAccessibleName READ metaLine CONSTANT)
    Q_PROPERTY(corvena::ui::PostContentState* content READ content CONSTANT)
    Q_PROPERTY(QString notice READ notice CONSTANT)
    // The window's post services: the pictures' share sheet.
    Q_PROPERTY(corvena::ui::PostActionServices* services READ services CONSTANT)

public:
    static constexpr const char* kNotice = "当前为本地预览，点赞、评论和收藏暂不可用。";

    ReadonlyPostState(PostActionServices* services, model::FeedPost post, QObject* parent = nullptr);
    ~ReadonlyPostState() override;

    const model::FeedPost& post() const { return _post; }
    PostActionServices* services() const { return _services; }
    QString postId() const { return _post.id(); }
    QString authorId() const { return _post.authorId(); }
    QString displayName() const { return _post.displayName(); }
    QString handleText() const;
    QString initial() const { return _post.initials(); }
    QString avatarUrl() const { return _post.avatarUrl().value_or(QString()); }
    // The time and the topic; a local post has no view count.
    QString metaLine() const;
    PostContentState* content() const { return _content; }
    QString notice() const { return QString::fromUtf8(kNotice); }

    Q_INVOKABLE void share();
    Q_INVOKABLE void leave() { emit closeRequested(); }
    Q_INVOKABLE void openProfile(const QString& userId);
    Q_INVOKABLE void openTopic(const QString& tag);
    Q_INVOKABLE void showNotice(const QString& text) const;
    OwnedTask<void> shareAsync();

signals:
    void closeRequested();

private:
    QPointer<PostActionServices> _services;
    model::FeedPost _post;
    PostContentState* _content;
};

}  // namespace corvena::ui
