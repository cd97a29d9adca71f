#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QAbstractListModel>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "core/api/async_result.h"
#include "core/base/json_reader.h"
#include "ui/kit/owned_task.h"

namespace corvena::api {
class RuvexApiClient;
}

namespace corvena::ui {

// The rows of the coin ledger: each entry as a map for WalletHistoryRow, and
// whether a tap opens its boost order.
class CoinLedgerRows : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { EntryRole = Qt::UserRole + 1, BoostRole };
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const std::vector<json::Json>& entries() const { return _entries; }
    void reset(std::vector<json::Json> entries);
    void append(std::vector<json::Json> entries);
    void setTappable(bool tappable);

private:
    std::vector<json::Json> _entries;
    bool _tappable = false;
};

// The full coin ledger ("金币流水"): the entries the hub already held, then
// the server's pages by cursor. A cursor the server already gave once ends
// the paging (it would only go round again), and an entry whose id is
// already shown is left out. Boost purchases and refunds open their order
// in a sheet that leads on to the post. UI thread only.
class CoinLedgerState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("opened by the coin hub")
    Q_PROPERTY(QAbstractListModel* rows READ rows CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool hasMore READ hasMore NOTIFY changed)
    Q_PROPERTY(QString endText READ endText NOTIFY changed)
    Q_PROPERTY(bool opening READ opening NOTIFY changed)
    Q_PROPERTY(QVariantMap sheet READ sheet NOTIFY changed)

public:
    using Json = json::Json;

    static constexpr const char* kLoadFailed = "流水加载失败，请重试";
    static constexpr const char* kBoostUnavailable = "加热动态或订单暂时无法查看";

    struct Services {
        std::shared_ptr<api::RuvexApiClient> client;  // none: the given rows only
        // Fetches the post and opens its detail page; none without a repository.
        std::function<QCoro::Task<void>(QString postId)> openPost;
        std::function<void(QString message)> notify;
    };

    CoinLedgerState(std::vector<Json> initialRows, Services services, QObject* parent = nullptr);
    ~CoinLedgerState() override;

    QAbstractListModel* rows() { return &_rows; }
    const CoinLedgerRows& rowModel() const { return _rows; }
    bool loading() const { return _loading; }
    QString errorText() const { return _errorText; }
    bool hasMore() const { return _nextCursor.has_value(); }
    const std::optional<QString>& nextCursor() const { return _nextCursor; }
    // The footer without more pages: "已显示全部记录", or "暂无金币流水" when empty.
    QString endText() const;
    bool opening() const { return _opening; }
    QVariantMap sheet() const { return _sheet; }

    // The page opened: a reset load when there is a client.
    Q_INVOKABLE void start();
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void loadMore();
    // The error footer: from the start without rows or cursor, else the same next page.
    Q_INVOKABLE void retry();
    Q_INVOKABLE void openBoost(int row);
    // The order sheet closed; true when "查看对应动态" closed it.
    Q_INVOKABLE void closeSheet(bool viewPost);
    Q_INVOKABLE void leave() { emit closeRequested(); }

    OwnedTask<void> load(bool reset);
    OwnedTask<void> openBoostEntry(int row);

    // "2026/3/7 09:05" in local time; "—" when missing or unreadable.
    static QString sheetTime(const Json& value);
    // The payment status of a boost order.
    static QString boostStatus(const Json& status);

signals:
    void changed();
    void closeRequested();

private:
    QVariantMap sheetOf(const Json& order, const QString& referenceId) const;

    CoinLedgerRows _rows;
    Services _services;
    std::optional<QString> _nextCursor;
    std::set<QString> _cursorsSeen;
    bool _loading = false;
    QString _errorText;
    bool _opening = false;
    QVariantMap _sheet;
    std::shared_ptr<api::AsyncResult<bool>> _sheetClosed;
};

}  // namespace corvena::ui
