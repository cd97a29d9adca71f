#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "core/api/timer_source.h"
#include "core/base/json_reader.h"
#include "core/model/social_models.h"
#include "ui/kit/owned_task.h"

namespace corvena::ui {

class ChatListPanelState;

// The dialog behind the chat list's add menu and Ctrl+Shift+N: the user types
// a name or handle, the directory is asked after a pause, and a user found
// opens the direct chat with them (created once per user) or a group its
// chat, through the chat list.
class NewChatDialogState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(corvena::ui::ChatListPanelState* panel READ panel WRITE setPanel NOTIFY panelChanged)
    Q_PROPERTY(QString query READ query NOTIFY changed)
    Q_PROPERTY(bool searching READ searching NOTIFY changed)
    Q_PROPERTY(bool searched READ searched NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString hint READ hint NOTIFY changed)
    Q_PROPERTY(QVariantList users READ users NOTIFY changed)
    Q_PROPERTY(QVariantList groups READ groups NOTIFY changed)

public:
    static constexpr std::chrono::milliseconds kPause{280};
    static constexpr int kMinLength = 2;
    static constexpr int kMaxLength = 80;
    static constexpr const char* kSearchFailed = "搜索失败，请检查连接后重试。";
    static constexpr const char* kNothingFound = "没有找到匹配的用户或群组。";
    static constexpr const char* kTooShort = "输入至少 2 个字符，搜索用户名、显示名称或群组。";
    static constexpr const char* kTooLong = "搜索内容最多 80 个字符。";
    static constexpr const char* kWaiting = "正在准备搜索…";

    explicit NewChatDialogState(QObject* parent = nullptr);
    ~NewChatDialogState() override;

    void setTimerSource(std::shared_ptr<api::TimerSource> timers) { _timers = std::move(timers); }

    ChatListPanelState* panel() const { return _panel; }
    void setPanel(ChatListPanelState* panel);
    QString query() const { return _query; }
    bool searching() const { return _searching; }
    bool searched() const { return _searched; }
    QString error() const { return _error.value_or(QString()); }
    // The plain status line below the field; empty while results, a spinner
    // or an error show instead.
    QString hint() const;
    QVariantList users() const;
    QVariantList groups() const;

    // Trimmed, one leading "@" removed, lower-cased.
    static QString normalized(const QString& text);
    // 2 to 80 UTF-16 code units once normalised.
    static bool valid(const QString& text);

    // Every edit: the search waits for a pause of 280 ms.
    Q_INVOKABLE void setQuery(const QString& text);
    // Enter and the retry button: at once.
    Q_INVOKABLE void submit();
    // Opens the chosen result through the chat list; the view closes the
    // dialog afterwards.
    Q_INVOKABLE void openUser(const QString& userId);
    Q_INVOKABLE void openGroup(const QString& groupId);
    // Every way the dialog closes: nothing pending or running touches it
    // again.
    Q_INVOKABLE void close();

signals:
    void panelChanged();
    void changed();
    void done();

private:
    void reset();
    void search(QString text, int generation);
    OwnedTask<void> fetch(QString text, int generation);

    QPointer<ChatListPanelState> _panel;
    std::shared_ptr<api::TimerSource> _timers = api::TimerSource::qt();
    std::unique_ptr<api::TimerHandle> _timer;
    QString _query;
    int _generation = 0;
    bool _searching = false;
    bool _searched = false;
    bool _closing = false;
    std::optional<QString> _error;
    std::vector<model::DirectoryUser> _users;
    std::vector<json::Json> _groups;
};

}  // namespace corvena::ui
