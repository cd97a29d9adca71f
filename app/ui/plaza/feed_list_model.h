#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QAbstractListModel>
#include <QPointer>

#include "core/repository/social_repository.h"
#include "ui/plaza/post_menu.h"
#include "ui/plaza/post_services.h"
#include "ui/plaza/post_window_steps.h"

namespace corvena::ui {

class AppShellState;
class PostActionServices;

// The posts of the account's feed as a list of cards, with what the cards
// share: the post services of the window and its panels and dialogs. Rows are
// keyed by post id and the pass key; a change of the feed rebuilds the list.
// Without the server feed a local query keeps the posts whose author and
// body contain it.
class PlazaFeedModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(corvena::ui::AppShellState* shell READ shell WRITE setShell NOTIFY shellChanged)
    Q_PROPERTY(corvena::repository::SocialRepository* repository READ repository NOTIFY shellChanged)
    Q_PROPERTY(corvena::ui::PostActionServices* services READ services NOTIFY shellChanged)
    Q_PROPERTY(corvena::ui::PostWindowSteps* windowSteps READ windowSteps NOTIFY shellChanged)
    Q_PROPERTY(QString publicWebOrigin READ publicWebOrigin NOTIFY shellChanged)
    Q_PROPERTY(bool empty READ empty NOTIFY countChanged)

public:
    enum Role { PostIdRole = Qt::UserRole + 1, LikedRole, CardKeyRole, InteractionIdRole };

    explicit PlazaFeedModel(QObject* parent = nullptr);
    ~PlazaFeedModel() override;

    AppShellState* shell() const { return _shell; }
    void setShell(AppShellState* shell);
    repository::SocialRepository* repository() const;
    PostActionServices* services() const { return _services; }
    PostWindowSteps* windowSteps() const { return _windowSteps; }
    QString publicWebOrigin() const;
    bool empty() const { return _ids.isEmpty(); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Asks the repository for the feed again.
    Q_INVOKABLE void refresh();
    // Lower-cased, trimmed text that shown posts must contain; empty shows all.
    void setLocalQuery(const QString& query);
    // A new pass makes every card again.
    void setPassKey(const QString& key);
    const QStringList& ids() const { return _ids; }
    // The shown post of the card key, if any.
    std::optional<int> indexOfKey(const QString& key) const;
    QString cardKey(int row) const;

signals:
    void shellChanged();
    void countChanged();

private:
    void rebind();
    void reload();

    QPointer<AppShellState> _shell;
    QPointer<repository::SocialRepository> _repository;
    PostActionServices* _services = nullptr;
    PostWindowSteps* _windowSteps = nullptr;
    QStringList _ids;
    QStringList _interactionIds;
    QList<bool> _liked;
    QString _localQuery;
    QString _passKey;
    QMetaObject::Connection _plaza;
};

}  // namespace corvena::ui
