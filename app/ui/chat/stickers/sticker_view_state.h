#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>

namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui {

// What the sticker views' states share: the repository they read (any
// object from QML; a social repository while signed in) and one signal for
// every change of what they show.
class StickerViewState : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QObject* repository READ repository WRITE setRepository NOTIFY changed)

public:
    using QObject::QObject;

    QObject* repository() const { return _repository; }
    void setRepository(QObject* repository);

signals:
    void changed();

protected:
    repository::SocialRepository* repo() const;
    // Another repository was set.
    virtual void repositorySet() { emit changed(); }

private:
    QPointer<QObject> _repository;
};

}  // namespace corvena::ui
