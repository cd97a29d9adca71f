#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/api/timer_source.h"
#include "core/model/record_fields.h"
#include "ui/kit/keyed_rows.h"
#include "ui/kit/owned_task.h"

namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui {

// One listed group as its card shows it.
struct DiscoveryCard {
    QString key;  // the group id
    QString name;
    QString handle;
    QString description;
    QString members;  // "<n> 位成员", or empty
    QString avatarUrl;
    bool operator==(const DiscoveryCard&) const = default;
};

class DiscoveryCardsModel : public KeyedRowsModel<DiscoveryCard> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the group directory")

public:
    enum Role { IdRole = Qt::UserRole + 1, NameRole, HandleRole, DescriptionRole, MembersRole, AvatarRole };
    using KeyedRowsModel::KeyedRowsModel;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

// The public group directory: a search (300 ms after the last keystroke, at
// once on Enter), pages by the server's cursor with repeats removed, and
// card columns from the app content.
class GroupDiscoveryState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the group directory's openers")
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY changed)
    Q_PROPERTY(bool initial READ initial NOTIFY changed)
    Q_PROPERTY(bool hasMore READ hasMore NOTIFY changed)
    Q_PROPERTY(int columns READ columns NOTIFY changed)
    // How much larger the user's text is than the normal size (1: normal).
    Q_PROPERTY(qreal textScale READ textScale WRITE setTextScale NOTIFY changed)
    Q_PROPERTY(int cardHeight READ cardHeight NOTIFY changed)
    Q_PROPERTY(QString headerTitle READ headerTitle NOTIFY changed)
    Q_PROPERTY(QString countText READ countText NOTIFY changed)
    Q_PROPERTY(bool showSkeleton READ showSkeleton NOTIFY changed)
    // The message in place of the list: "", "error", "noMatch" or "empty".
    Q_PROPERTY(QString messageKind READ messageKind NOTIFY changed)
    Q_PROPERTY(QString messageTitle READ messageTitle NOTIFY changed)
    Q_PROPERTY(QString messageText READ messageText NOTIFY changed)
    Q_PROPERTY(corvena::ui::DiscoveryCardsModel* cards READ cards CONSTANT)
    // For the cards' pictures.
    Q_PROPERTY(QObject* repository READ repositoryObject CONSTANT)

public:
    struct Services {
        std::shared_ptr<api::TimerSource> timers;
        // Opens a group's preview sheet.
        std::function<void(QString groupId)> openGroupPreview;
    };

    static constexpr std::chrono::milliseconds kSearchDelay{300};
    static constexpr const char* kLoadFailed = "暂时无法加载群组";

    GroupDiscoveryState(repository::SocialRepository* repository, Services services,
                        QObject* parent = nullptr);
    ~GroupDiscoveryState() override;

    // Loads the first page and the layout.
    void start();
    Q_INVOKABLE void close();

    const QString& query() const { return _query; }
    void setQuery(const QString& text);
    bool loading() const { return _loading; }
    bool refreshing() const { return _refreshing; }
    bool initial() const { return _initial; }
    bool hasMore() const { return _nextCursor.has_value(); }
    int columns() const { return _columns; }
    qreal textScale() const { return _textScale; }
    void setTextScale(qreal scale);
    int cardHeight() const;
    QString headerTitle() const;
    QString countText() const;
    bool showSkeleton() const { return _initial && _items.empty(); }
    QString messageKind() const;
    QString messageTitle() const;
    QString messageText() const;
    DiscoveryCardsModel* cards() const { return _cards.get(); }
    QObject* repositoryObject() const;
    const std::vector<model::Json>& items() const { return _items; }
    QString error() const { return _error.value_or(QString()); }

    // Enter in the search field, "重新加载": a fresh first page at once.
    Q_INVOKABLE void submit();
    // The clear button: empties the search and loads at once.
    Q_INVOKABLE void clearQuery();
    // "查看更多群组".
    Q_INVOKABLE void more();
    // Pulling the list down: the first page and the layout again.
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void open(const QString& groupId);

    OwnedTask<void> load(bool more = false);
    OwnedTask<void> loadLayout();
    OwnedTask<void> refreshAsync();

signals:
    void changed();
    // The page's back button.
    void closeRequested();
    void queryChanged();

private:
    void showCards();
    void runQuietly(QCoro::Task<void> task);

    QPointer<repository::SocialRepository> _repository;
    Services _services;
    std::unique_ptr<DiscoveryCardsModel> _cards;
    QString _query;
    std::unique_ptr<api::TimerHandle> _debounce;
    std::vector<model::Json> _items;
    std::optional<QString> _nextCursor;
    std::optional<QString> _error;
    bool _loading = false;
    bool _refreshing = false;
    bool _initial = true;
    bool _open = true;
    int _generation = 0;
    int _columns = 2;
    qreal _textScale = 1.0;
};

}  // namespace corvena::ui
