#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

#include "core/links/link_origins.h"

namespace corvena::ui {

// Puts a text on the system clipboard; false when there is none to take it.
using ClipboardWriter = std::function<bool(const QString& text)>;
ClipboardWriter systemClipboardWriter();

inline constexpr const char* kLinkCopied = "链接已复制";
inline constexpr const char* kLinkCopyFailed = "复制失败，请重试";

// Copies a link text and confirms it with a toast: "链接已复制", or
// "复制失败，请重试" when the clipboard refused it. Never throws. When the
// caller is gone by the time the copy ended (a dialog that closed), the
// text is still copied and nothing is shown.
void copySocialLink(const QObject* caller, const QString& text, const ClipboardWriter& writer,
                    const std::function<void(const QString&)>& notice);

// copySocialLink for views: emits `notice` with the outcome.
class SocialLinkCopier : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The origin public links are built on ("https://example.com").
    Q_PROPERTY(QString publicWebOrigin READ publicWebOrigin WRITE setPublicWebOrigin NOTIFY originChanged)

public:
    explicit SocialLinkCopier(QObject* parent = nullptr);

    void setWriter(ClipboardWriter writer) { _writer = std::move(writer); }
    void setOrigins(links::LinkOrigins origins);
    QString publicWebOrigin() const { return _origins.publicWebOrigin; }
    void setPublicWebOrigin(const QString& origin);

    Q_INVOKABLE void copy(const QString& text);
    // The public link of a post; an id that makes no link (not a UUID) shows
    // the failure instead.
    Q_INVOKABLE void copyPostLink(const QString& postId);

signals:
    void originChanged();
    void notice(const QString& text);

private:
    ClipboardWriter _writer;
    links::LinkOrigins _origins;
};

}  // namespace corvena::ui
