#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QVariantList>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/api/timer_source.h"
#include "core/chat/contact_index.h"
#include "ui/contact_directory/friend_lookup.h"
#include "ui/kit/keyed_rows.h"
#include "ui/kit/owned_task.h"
#include "ui/shell/app_shell_state.h"

namespace corvena::repository {
class SocialRepository;
class SocialScope;
}  // namespace corvena::repository

namespace corvena::ui {

// One friend as a row or a card shows them.
struct ContactCard {
    QString userId;
    QString name;
    QString handle;
    QString initial;
    bool online = false;
    bool operator==(const ContactCard&) const = default;
};

// A line of the directory: a letter heading, or up to `columns` friends.
struct ContactLine {
    QString key;
    bool heading = false;
    QString letter;
    int count = 0;
    std::vector<ContactCard> cards;
    bool operator==(const ContactLine&) const = default;
};

class ContactLinesModel : public KeyedRowsModel<ContactLine> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the contact directory")

public:
    enum Role { KeyRole = Qt::UserRole + 1, HeadingRole, LetterRole, CountRole, CardsRole };
    using KeyedRowsModel::KeyedRowsModel;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

// The people tab of the contacts section: the user's friends loaded page by
// page, ordered and lettered by name (Chinese names by their pinyin),
// filtered on the device by name, remark, handle or pinyin and by index
// letter; with the add-friend lookup while the search is open.
class ContactDirectoryState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(corvena::ui::AppShellState* shell READ shell WRITE setShell NOTIFY shellChanged)
    Q_PROPERTY(bool searching READ searching WRITE setSearching NOTIFY searchingChanged)
    Q_PROPERTY(qreal availableWidth READ availableWidth WRITE setAvailableWidth NOTIFY layoutChanged)
    Q_PROPERTY(qreal availableHeight READ availableHeight WRITE setAvailableHeight NOTIFY layoutChanged)
    Q_PROPERTY(bool wide READ wide NOTIFY layoutChanged)
    Q_PROPERTY(int columns READ columns NOTIFY layoutChanged)
    Q_PROPERTY(int margin READ margin NOTIFY layoutChanged)
    Q_PROPERTY(bool showLetterBar READ showLetterBar NOTIFY changed)
    Q_PROPERTY(bool showRail READ showRail NOTIFY changed)
    Q_PROPERTY(QStringList letters READ letters NOTIFY changed)
    Q_PROPERTY(QString selectedLetter READ selectedLetter NOTIFY changed)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool incomplete READ incomplete NOTIFY changed)
    Q_PROPERTY(int visibleCount READ visibleCount NOTIFY changed)
    Q_PROPERTY(QString header READ header NOTIFY changed)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
    Q_PROPERTY(bool canLookUp READ canLookUp NOTIFY changed)
    Q_PROPERTY(corvena::ui::ContactLinesModel* lines READ lines CONSTANT)
    Q_PROPERTY(corvena::ui::FriendLookup* lookup READ lookup CONSTANT)

public:
    static constexpr const char* kRetry = "联系人未加载完整，点此重试";
    static constexpr const char* kNoFriends = "添加好友后，在这里开始聊天";
    static constexpr const char* kNoMatch = "没有找到匹配的联系人";
    static constexpr const char* kProfileLater = "个人主页暂未开放，可通过已有会话联系对方";

    // From QML: the scope comes with the shell.
    explicit ContactDirectoryState(QObject* parent = nullptr);
    ContactDirectoryState(repository::SocialScope* scope, std::shared_ptr<api::TimerSource> timers,
                          QObject* parent = nullptr);
    ~ContactDirectoryState() override;

    AppShellState* shell() const { return _shell; }
    void setShell(AppShellState* shell);

    bool searching() const { return _searching; }
    // Either way: the search text, the query and the letter are cleared.
    void setSearching(bool searching);
    qreal availableWidth() const { return _width; }
    void setAvailableWidth(qreal width);
    qreal availableHeight() const { return _height; }
    void setAvailableHeight(qreal height);
    // Wide from 640 px: cards in 2 columns, 3 from 900 px, 4 from 1220 px.
    bool wide() const { return _width >= 640; }
    int columns() const;
    int margin() const { return wide() ? 22 : 16; }
    bool showLetterBar() const;
    bool showRail() const;

    QStringList letters() const { return _letters; }
    QString selectedLetter() const { return _selectedLetter.value_or(QString()); }
    QString searchText() const { return _searchText; }
    // Every keystroke: the list filters at once; the lookup waits for a pause.
    void setSearchText(const QString& text);
    QString query() const { return _query; }
    bool loading() const { return _loading; }
    bool incomplete() const { return _incomplete; }
    int visibleCount() const { return static_cast<int>(_visible.size()); }
    QString header() const;
    QString emptyText() const;
    bool canLookUp() const;
    ContactLinesModel* lines() const { return _lines; }
    FriendLookup* lookup() const { return _lookup; }
    const std::vector<chat::ContactIndexEntry>& visibleEntries() const { return _visible; }

    // Loads the friends to the end. A retry resumes at the page that failed;
    // otherwise the load starts at the first page. Nothing while one runs.
    OwnedTask<void> load(bool retry = false);
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void retry();
    // Selects an index letter; "" or "全" shows all.
    Q_INVOKABLE void filter(const QString& letter);
    Q_INVOKABLE void clearSearch();
    Q_INVOKABLE void open(const QString& userId);
    // A found user: a friend opens their chat; others would open the
    // public profile, which the app does not have yet.
    Q_INVOKABLE void openFound(const QString& userId, bool isFriend);
    // A row came into view: its presence is refreshed.
    Q_INVOKABLE void rowShown(const QString& userId);

signals:
    void shellChanged();
    void searchingChanged();
    void layoutChanged();
    void changed();
    // The list goes back to its top.
    void toTop();
    void openPerson(const QString& userId);
    void notice(const QString& text);

private:
    void attach(repository::SocialScope* scope);
    void repositoryNotified();
    void syncNames();
    void rebuild();
    void rebuildLines();
    void jumpToTop();

    QPointer<AppShellState> _shell;
    QPointer<repository::SocialScope> _scope;
    QPointer<repository::SocialRepository> _repository;
    std::shared_ptr<api::TimerSource> _timers;
    ContactLinesModel* _lines;
    FriendLookup* _lookup;

    // Friends in the order the pages brought them.
    std::vector<model::DirectoryUser> _friends;
    std::map<QString, std::size_t> _friendIndex;
    std::map<QString, chat::ContactIndexEntry> _entries;
    std::vector<chat::ContactIndexEntry> _sorted;
    std::vector<chat::ContactIndexEntry> _visible;
    QStringList _letters;
    std::optional<QString> _nextCursor;
    QSet<QString> _seenCursors;
    bool _loading = false;
    bool _incomplete = false;
    int _generation = 0;
    std::optional<QString> _selectedLetter;
    QString _searchText;
    QString _query;
    bool _searching = false;
    qreal _width = 0;
    qreal _height = 0;
};

}  // namespace corvena::ui
