#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <functional>
#include <optional>

#include "core/model/chat_models.h"
#include "ui/kit/owned_task.h"

namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui {

// The in-chat search of one open chat: the query, its matches newest first,
// the current match and the paging through older matches. Every edit bumps
// the generation, so a late answer, a stale debounce or an old error clear
// changes nothing. The page brings the chosen match into view through
// `onSelect`.
class ChatMessageSearch : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The chat page opens its search")
    Q_PROPERTY(QString query READ query NOTIFY changed)
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY changed)
    Q_PROPERTY(int count READ count NOTIFY changed)
    Q_PROPERTY(bool hasMore READ hasMore NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool selecting READ selecting NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(bool canOlder READ canOlder NOTIFY changed)
    Q_PROPERTY(bool canNewer READ canNewer NOTIFY changed)
    Q_PROPERTY(QString currentMessageId READ currentMessageId NOTIFY changed)
    // The matches for the list: [{id, sender, text, time}], newest first.
    Q_PROPERTY(QVariantList resultRows READ resultRows NOTIFY changed)

public:
    static constexpr int kDebounceMs = 250;
    // The results sheet's own search waits 240 ms and selects nothing itself.
    static constexpr int kSheetDebounceMs = 240;
    static constexpr int kErrorMs = 2000;
    using Select = std::function<QCoro::Task<void>(model::Message)>;

    ChatMessageSearch(repository::SocialRepository* repository, QString chatId, Select onSelect,
                      QObject* parent = nullptr, int debounceMs = kDebounceMs, bool selectFirst = true);
    ~ChatMessageSearch() override;

    const QString& chatId() const { return _chatId; }
    QString query() const { return _query; }
    int currentIndex() const { return _currentIndex; }
    int count() const { return static_cast<int>(_results.size()); }
    const QList<model::Message>& results() const { return _results; }
    bool hasMore() const { return _nextCursor.has_value(); }
    bool loading() const { return _loading; }
    bool selecting() const { return _selecting; }
    QString error() const { return _error; }
    int generation() const { return _generation; }
    // "正在搜索…", "输入关键词", "3 / 30+" or "未找到消息".
    QString status() const;
    bool canOlder() const;
    bool canNewer() const;
    QString currentMessageId() const;
    QVariantList resultRows() const;

    // A new query; the first page follows 250 ms after the last edit, or at
    // once with `immediately`.
    Q_INVOKABLE void change(const QString& text, bool immediately = false);
    // Steps to an older (+1) or newer (-1) match, loading the next page
    // when stepping past the last one.
    Q_INVOKABLE void move(int delta);
    Q_INVOKABLE void select(int index);
    // The next older page, unless one loads or none is left (the sheet's paging).
    Q_INVOKABLE void loadMore();
    OwnedTask<void> selectAsync(int index);
    OwnedTask<void> moveAsync(int delta);
    // Nothing in flight applies any more.
    void cancelPending();
    void dispose();

signals:
    void changed();

private:
    OwnedTask<void> fetch(int generation, bool more);
    void fail(const QString& text);

    QPointer<repository::SocialRepository> _repository;
    QString _chatId;
    Select _onSelect;
    QString _query;
    QList<model::Message> _results;
    int _currentIndex = -1;
    std::optional<QString> _nextCursor;
    QSet<QString> _seenCursors;
    bool _loading = false;
    bool _selecting = false;
    QString _error;
    int _generation = 0;
    bool _disposed = false;
    bool _selectFirst = true;
    QTimer _debounce;
    QTimer _errorTimer;
};

// A card's text: the match with up to 36 code units before it and 100 after,
// "…" where the text goes on; the text is the message's, else its
// attachment's name, else "附件消息".
QString messageSearchSnippet(const model::Message& message, const QString& query);
// A card's time: the creation time in local time as "2024/3/7 09:05", else
// (missing or unreadable) the message's own time label.
QString messageSearchTime(const model::Message& message);

}  // namespace corvena::ui
