#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QVariantList>

namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui {

// A forwarded chat record on a page of its own: every forwarded message in
// order, under the name the viewer knows its sender by. Follows the
// repository, so a recalled record turns into its notice.
class ForwardBundleController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened from a forwarded record's card")
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(bool available READ available NOTIFY changed)
    Q_PROPERTY(QVariantList entries READ entries NOTIFY changed)

public:
    ForwardBundleController(repository::SocialRepository* repository, QString chatId, QString messageId,
                            QObject* parent = nullptr);

    QString title() const;
    bool available() const;
    QVariantList entries() const;

    // "3/7 09:05" in local time.
    static QString entryTime(const QString& createdAt);

    Q_INVOKABLE void leave() { emit closeRequested(); }

signals:
    void changed();
    void closeRequested();

private:
    QPointer<repository::SocialRepository> _repository;
    QString _chatId;
    QString _messageId;
};

}  // namespace corvena::ui
