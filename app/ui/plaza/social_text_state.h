#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

#include "core/links/social_text.h"
#include "core/repository/social_repository.h"
#include "ui/kit/owned_task.h"
#include "ui/plaza/social_text_spans.h"

namespace corvena::ui {

// The controller of SocialText.qml: a user's text with its links, mentions
// and topics as markup, and what a tap on one of them opens. Reads the
// repository's capability and the own handle when the text is set, and
// does not follow later changes of the repository.
//
// One tap at a time: while a tap's lookup runs, further taps do nothing.
// Web addresses go to `confirmExternalLink` (the host's link confirmation
// opens only http and https); the other kinds are looked up here and then
// handed to the host's openers through the signals below. A failed lookup
// shows "暂时无法打开，请稍后重试。"; an answer that arrives after the
// repository was replaced or the view went away is dropped.
class SocialTextState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY inputChanged)
    Q_PROPERTY(corvena::repository::SocialRepository* repository READ repository WRITE setRepository NOTIFY
                   inputChanged)
    Q_PROPERTY(QString publicWebOrigin READ publicWebOrigin WRITE setPublicWebOrigin NOTIFY inputChanged)
    Q_PROPERTY(bool highlight READ highlight WRITE setHighlight NOTIFY inputChanged)
    Q_PROPERTY(bool openMemberDirectly MEMBER _openMemberDirectly NOTIFY inputChanged)
    Q_PROPERTY(QColor highlightColor READ highlightColor WRITE setHighlightColor NOTIFY inputChanged)
    Q_PROPERTY(QString markup READ markup NOTIFY markupChanged)
    // Whether a mention is on a background, which only rich text can draw.
    Q_PROPERTY(bool hasHighlight READ hasHighlight NOTIFY markupChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    static constexpr const char* kOpenFailed = "暂时无法打开，请稍后重试。";

    explicit SocialTextState(QObject* parent = nullptr);

    QString text() const { return _text; }
    void setText(const QString& text);
    repository::SocialRepository* repository() const { return _repository; }
    void setRepository(repository::SocialRepository* repository);
    QString publicWebOrigin() const { return _origin; }
    void setPublicWebOrigin(const QString& origin);
    bool highlight() const { return _highlight; }
    void setHighlight(bool highlight);
    QColor highlightColor() const { return _highlightColor; }
    void setHighlightColor(const QColor& colour);

    QString markup() const { return _markup; }
    bool hasHighlight() const { return _hasHighlight; }
    bool busy() const { return _busy; }
    const std::vector<SocialTextSpan>& spans() const { return _spans; }

    // A link of the markup was tapped.
    Q_INVOKABLE void activate(const QString& href);
    OwnedTask<void> activateSpan(SocialTextSpan span);

signals:
    void inputChanged();
    void markupChanged();
    void busyChanged();
    void notice(const QString& text);
    void confirmExternalLink(const QString& address);
    void openTopic(const QString& tag);
    void openSecurityDevices();
    void openStickerPack(const QString& packId);
    void openGroupInvite(const QString& token, bool openMemberDirectly);
    void openGroupPreview(const QString& groupId);
    void openGroupChat(const QString& groupId);
    void openPost(const QString& postId);
    void openUserPreview(const QString& userId, const QString& handle);

private:
    void rebuild();
    void setBusy(bool busy);
    // Whether an answer awaited for `repository` may still be shown.
    bool current(const QPointer<repository::SocialRepository>& repository) const;
    OwnedTask<void> lookUp(SocialTextSpan span, QPointer<repository::SocialRepository> repository);

    QString _text;
    QPointer<repository::SocialRepository> _repository;
    QString _origin;
    bool _highlight = false;
    bool _openMemberDirectly = false;
    QColor _highlightColor;
    std::unique_ptr<links::SocialTextParser> _parser;
    std::vector<SocialTextSpan> _spans;
    QString _markup;
    bool _hasHighlight = false;
    bool _busy = false;
};

// The lines a text takes, laid out as plain text in `font` at `width`
// (counting stops past `limit`).
int textLineCount(const QString& text, const QFont& font, qreal width, int limit = 100000);
// Whether it needs more than `maxLines` lines.
bool textExceedsLines(const QString& text, const QFont& font, qreal width, int maxLines);

// The fold of a post's text in the feed: four lines with "展开全文" below
// when it needs more, all of it with "收起" once expanded. Another text
// folds it again.
class CollapsiblePostTextState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY changed)
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY changed)
    Q_PROPERTY(qreal availableWidth READ availableWidth WRITE setAvailableWidth NOTIFY changed)
    Q_PROPERTY(bool exceeds READ exceeds NOTIFY changed)
    Q_PROPERTY(bool expanded READ expanded NOTIFY changed)
    Q_PROPERTY(int maximumLines READ maximumLines NOTIFY changed)
    // The lines of the whole text at the width given.
    Q_PROPERTY(int lineCount READ lineCount NOTIFY changed)
    Q_PROPERTY(QString toggleLabel READ toggleLabel NOTIFY changed)
    Q_PROPERTY(QString toggleIcon READ toggleIcon NOTIFY changed)

public:
    static constexpr int kFoldedLines = 4;

    using QObject::QObject;

    QString text() const { return _text; }
    void setText(const QString& text);
    QFont font() const { return _font; }
    void setFont(const QFont& font);
    qreal availableWidth() const { return _width; }
    void setAvailableWidth(qreal width);

    bool exceeds() const { return _exceeds; }
    bool expanded() const { return _expanded; }
    // The lines the text may take now; 0 for no limit.
    int maximumLines() const { return _expanded ? 0 : kFoldedLines; }
    int lineCount() const { return _lines; }
    QString toggleLabel() const;
    QString toggleIcon() const;

    Q_INVOKABLE void toggle();

signals:
    void changed();

private:
    void measure();

    QString _text;
    QFont _font;
    qreal _width = 0;
    bool _exceeds = false;
    bool _expanded = false;
    int _lines = 0;
};

}  // namespace corvena::ui
