#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

#include "core/model/social_models.h"
#include "ui/kit/owned_task.h"

namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui {

class PostActionServices;

// "转帖或引用": the panel with repost (or withdraw) and quote. True when a
// repost, a withdrawal or a quote was done; false when nothing was done or
// it failed (the failure shows as a toast).
QCoro::Task<bool> showPostReshare(const PostActionServices& services,
                                  repository::SocialRepository& repository, model::FeedPost post);

// The page that publishes a text with a card of the quoted post. The text
// is kept as a draft per quoted post until it is published.
class QuotePostPageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("opened by the reshare panel")
    Q_PROPERTY(QString body READ body WRITE setBody NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool canPublish READ canPublish NOTIFY changed)
    Q_PROPERTY(QString publishLabel READ publishLabel NOTIFY changed)
    Q_PROPERTY(int length READ length NOTIFY changed)
    Q_PROPERTY(int maxLength READ maxLength CONSTANT)
    Q_PROPERTY(QString quotedPostId READ quotedPostId CONSTANT)
    Q_PROPERTY(QString quotedAuthor READ quotedAuthor CONSTANT)
    Q_PROPERTY(QString quotedBody READ quotedBody CONSTANT)

public:
    static constexpr int kMaxCodePoints = 10000;
    static constexpr const char* kDraftPrefix = "__post_quote:";
    static constexpr const char* kFailed = "发布失败，引用草稿已保留";

    // `post` is the post as shown: a repost's embedded source.
    QuotePostPageState(repository::SocialRepository* repository, model::FeedPost post,
                       QObject* parent = nullptr);

    QString draftKey() const;
    const QString& body() const { return _body; }
    // Every edit: kept as the draft.
    void setBody(const QString& text);
    bool busy() const { return _busy; }
    QString error() const { return _error.value_or(QString()); }
    bool canPublish() const;
    QString publishLabel() const;
    // In code points, as the limit counts.
    int length() const;
    int maxLength() const { return kMaxCodePoints; }
    QString quotedPostId() const { return _post.id(); }
    QString quotedAuthor() const { return _post.displayName(); }
    QString quotedBody() const { return _post.body(); }
    const model::FeedPost& post() const { return _post; }

    Q_INVOKABLE void publish();
    OwnedTask<void> publishAsync();
    // Back while idle: closes with no answer; the draft stays.
    Q_INVOKABLE void leave();
    Q_INVOKABLE void detach() { _present = false; }
    // The page went away without the user leaving it (its route closed):
    // closes with no answer, even while publishing.
    void abandon();

signals:
    void changed();
    // Once: true after publishing, false when left.
    void closed(bool published);

private:
    QPointer<repository::SocialRepository> _repository;
    model::FeedPost _post;
    QString _body;
    bool _busy = false;
    bool _present = true;
    bool _closed = false;
    std::optional<QString> _error;
};

}  // namespace corvena::ui
