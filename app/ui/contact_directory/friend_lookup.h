#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>

#include "core/api/timer_source.h"
#include "core/model/social_models.h"
#include "ui/kit/keyed_rows.h"
#include "ui/kit/owned_task.h"

namespace corvena::repository {
class SocialScope;
}

namespace corvena::ui {

// One user the lookup found.
struct FoundUser {
    QString key;  // the user id
    QString name;
    QString handle;
    QString initial;
    bool isFriend = false;
    bool operator==(const FoundUser&) const = default;
};

class FoundUsersModel : public KeyedRowsModel<FoundUser> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the friend lookup")

public:
    enum Role { UserIdRole = Qt::UserRole + 1, NameRole, HandleRole, InitialRole, IsFriendRole };
    using KeyedRowsModel::KeyedRowsModel;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

// The add-friend lookup by exact handle: one request per 280 ms pause in
// typing (Enter asks at once); every edit starts a new generation, and an
// answer of an older one is dropped.
class FriendLookup : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the contact directory")
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY changed)
    Q_PROPERTY(bool valid READ valid NOTIFY changed)
    Q_PROPERTY(bool searching READ searching NOTIFY changed)
    Q_PROPERTY(bool searched READ searched NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(corvena::ui::FoundUsersModel* results READ results CONSTANT)

public:
    static constexpr std::chrono::milliseconds kPause{280};
    static constexpr const char* kFailed = "搜索失败，请检查连接后重试。";
    static constexpr const char* kNobody = "没有找到匹配的用户。";
    static constexpr const char* kTooShort = "输入至少 2 个字符，搜索用户名或显示名称。";
    static constexpr const char* kTooLong = "搜索内容最多 80 个字符。";
    static constexpr const char* kWaiting = "正在准备搜索…";

    FriendLookup(repository::SocialScope* scope, std::shared_ptr<api::TimerSource> timers,
                 QObject* parent = nullptr);
    ~FriendLookup() override;

    // Trimmed, without one leading "@", lower case.
    static QString normalized(const QString& text);
    // 2 to 80 UTF-16 code units once normalised.
    static bool isValid(const QString& text);

    QString text() const { return _text; }
    // The edit: drops what was found and, for a valid text, starts the pause.
    void setText(const QString& text);
    bool valid() const { return isValid(_text); }
    bool searching() const { return _searching; }
    bool searched() const { return _searched; }
    QString error() const { return _error; }
    QString status() const;
    FoundUsersModel* results() const { return _results; }

    // Enter and the retry button: asks at once.
    Q_INVOKABLE void submit();
    // Nothing pending or running touches the lookup any more.
    void cancel();
    void setScope(repository::SocialScope* scope) { _scope = scope; }
    // Tells which users are already friends.
    void setFriendCheck(std::function<bool(const QString&)> isFriend) { _isFriend = std::move(isFriend); }
    int generation() const { return _generation; }

signals:
    void changed();

private:
    void reset();
    OwnedTask<void> search(QString text, int generation);

    QPointer<repository::SocialScope> _scope;
    std::shared_ptr<api::TimerSource> _timers;
    std::unique_ptr<api::TimerHandle> _timer;
    std::function<bool(const QString&)> _isFriend;
    FoundUsersModel* _results;
    QString _text;
    int _generation = 0;
    bool _searching = false;
    bool _searched = false;
    QString _error;
};

}  // namespace corvena::ui
