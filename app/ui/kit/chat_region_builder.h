#pragma once

#include <QtQml/qqmlregistration.h>

#include <QJSValue>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QVariantList>
#include <functional>

#include "core/repository/social_repository.h"

namespace corvena::ui {

// Lets one region of the chat page follow the repository narrowly: on every
// repository notification it runs its selector again and publishes the new
// `selection` (with `changed`) only when the list differs from the last one
// element by element. The repository notifies on any change of any chat, so
// a region whose values stayed the same stays untouched.
//
// The selector comes from C++ (`setSelector` with a function) or from QML (a
// JavaScript function without arguments that answers an array). Its values
// should be plain values (text, numbers, flags, lists and maps of them) so
// that equal values compare equal. Without a repository the selection is
// empty and the selector is not asked.
class ChatRegionBuilder : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(corvena::repository::SocialRepository* repository READ repository WRITE setRepository NOTIFY
                   repositoryChanged)
    Q_PROPERTY(QJSValue selector READ selectorFunction WRITE setSelectorFunction NOTIFY selectorChanged)
    Q_PROPERTY(QVariantList selection READ selection NOTIFY changed)

public:
    using Selector = std::function<QVariantList()>;

    explicit ChatRegionBuilder(QObject* parent = nullptr);

    repository::SocialRepository* repository() const { return _repository; }
    // Listens to the new repository instead and selects afresh; `changed`
    // follows even when the values are the same.
    void setRepository(repository::SocialRepository* repository);
    // Selects afresh with the new selector; `changed` follows.
    void setSelector(Selector selector);
    QJSValue selectorFunction() const { return _function; }
    void setSelectorFunction(const QJSValue& function);
    QVariantList selection() const { return _selection; }

    void classBegin() override;
    void componentComplete() override;

signals:
    void repositoryChanged();
    void selectorChanged();
    // The selection took new values: the region rebuilds.
    void changed();

private:
    void onRepositoryChanged();
    void refresh();
    QVariantList select() const;

    QPointer<repository::SocialRepository> _repository;
    QMetaObject::Connection _listening;
    Selector _selector;
    QJSValue _function;
    QVariantList _selection;
    // False while QML is still setting the properties.
    bool _ready = true;
};

}  // namespace corvena::ui
