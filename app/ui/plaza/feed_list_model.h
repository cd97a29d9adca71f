#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QAbstractListModel>
#include <QPointF>
#include <QPointer>
#include <QVariantList>
#include <optional>

#include "core/repository/social_repository.h"
#include "ui/plaza/post_menu.h"
#include "ui/plaza/post_services.h"

namespace corvena::ui {

class AppShellState;
class PostActionServices;

// The panel a post's options open in: the card asks, the view shows the
// entries at the anchor and answers with the chosen value or nothing.
class PostMenuBridge : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the feed")
    Q_PROPERTY(QVariantList entries READ entries NOTIFY requested)
    Q_PROPERTY(QPointF anchor READ anchor NOTIFY requested)

public:
    using QObject::QObject;

    QVariantList entries() const { return _entries; }
    QPointF anchor() const { return _anchor; }

    // Waits for the view's answer; a newer request answers the older one with nothing.
    QCoro::Task<std::optional<QString>> ask(QVariantList entries, std::optional<QPointF> anchor);
    // The view's answer; an empty value is no choice.
    Q_INVOKABLE void answer(const QString& value);

signals:
    void requested();
    void answered(int serial, const QString& value);

private:
    QVariantList _entries;
    QPointF _anchor;
    int _serial = 0;
};

// The posts of the account's feed as a list of cards, with what the cards
// share: the post services of the window and the options panel. Rows are
// keyed by post id; a change of the feed rebuilds the list.
class PlazaFeedModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(corvena::ui::AppShellState* shell READ shell WRITE setShell NOTIFY shellChanged)
    Q_PROPERTY(corvena::repository::SocialRepository* repository READ repository NOTIFY shellChanged)
    Q_PROPERTY(corvena::ui::PostActionServices* services READ services NOTIFY shellChanged)
    Q_PROPERTY(corvena::ui::PostMenuBridge* menu READ menu CONSTANT)
    Q_PROPERTY(QString publicWebOrigin READ publicWebOrigin NOTIFY shellChanged)
    Q_PROPERTY(bool empty READ empty NOTIFY countChanged)

public:
    enum Role { PostIdRole = Qt::UserRole + 1, LikedRole };

    explicit PlazaFeedModel(QObject* parent = nullptr);
    ~PlazaFeedModel() override;

    AppShellState* shell() const { return _shell; }
    void setShell(AppShellState* shell);
    repository::SocialRepository* repository() const;
    PostActionServices* services() const { return _services; }
    PostMenuBridge* menu() const { return _menu; }
    QString publicWebOrigin() const;
    bool empty() const { return _ids.isEmpty(); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Asks the repository for the feed again.
    Q_INVOKABLE void refresh();

signals:
    void shellChanged();
    void countChanged();

private:
    void rebind();
    void reload();

    QPointer<AppShellState> _shell;
    QPointer<repository::SocialRepository> _repository;
    PostActionServices* _services = nullptr;
    PostMenuBridge* _menu;
    QStringList _ids;
    QList<bool> _liked;
    QMetaObject::Connection _plaza;
};

}  // namespace corvena::ui
