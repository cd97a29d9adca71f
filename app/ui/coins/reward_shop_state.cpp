/*
 * Drives a shop page where coins are redeemed for products: it loads the catalogue and the orders
 * into two list models, runs a redemption dialog and sends the confirmed redemption to the server.
 * A product row carries its source JSON, which the dialog parses again when it opens. The typed
 * address and the request key live in the RedemptionIntents object, outside the dialog, so they
 * survive its closing. A successful redemption forgets its intent and loads both lists again. The
 * coroutines hold a weak pointer to the page and check it after a wait before touching members.
 */
#include "ui/coins/reward_shop_state.h"

#include <QDateTime>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>

#include "core/api/api_client.h"
#include "core/api/api_exceptions.h"
#include "core/base/errors.h"
#include "core/payments/json_text.h"
#include "core/repository/social_repository.h"
#include "ui/kit/app_notice.h"

namespace corvena::ui {

using payments::member;
using payments::valueText;

namespace {

// The position of a name fixes its role number: the first is Qt::UserRole + 1, so productId is 257
// and name 258. A row entry that is not listed, such as _product, cannot be reached by a view.
const QStringList kProductRoles = {
    QStringLiteral("productId"), QStringLiteral("name"),     QStringLiteral("description"),
    QStringLiteral("physical"),  QStringLiteral("price"),    QStringLiteral("inStock"),
    QStringLiteral("stockLine"), QStringLiteral("imageUrl"), QStringLiteral("tag")};
const QStringList kOrderRoles = {QStringLiteral("orderId"), QStringLiteral("orderTitle"),
                                 QStringLiteral("line"), QStringLiteral("fulfillment"),
                                 QStringLiteral("statusLabel")};

QString textOr(const json::Json& object, std::string_view key) {
    const json::Json& value = member(object, key);
    return value.is_null() ? QString() : valueText(value);
}

// A value that is not an array gives an empty list, so the page shows no entries instead of
// failing. The entries are copied and do not depend on the reply afterwards.
std::vector<json::Json> listOf(const json::Json& reply, std::string_view key) {
    std::vector<json::Json> entries;
    const json::Json& list = member(reply, key);
    if (list.is_array()) {
        for (const json::Json& entry : list) {
            entries.push_back(entry);
        }
    }
    return entries;
}

}  // namespace

RedemptionIntents& RedemptionIntents::of(repository::SocialRepository& repository) {
    // The intents are a direct child of the repository and are found by type, so pages that ask
    // here for the same repository share one object, which is deleted with it.
    if (auto* intents = repository.findChild<RedemptionIntents*>(QString(), Qt::FindDirectChildrenOnly)) {
        return *intents;
    }
    return *new RedemptionIntents(&repository);
}

QString RedemptionIntents::newKey() {
    // The clock only has millisecond steps, so the last three digits are zeros and the random part
    // has to tell apart keys made in the same millisecond. It is padded to 16 hex digits: 255
    // becomes 00000000000000ff.
    const qint64 micros = QDateTime::currentMSecsSinceEpoch() * 1000;
    const quint64 random = QRandomGenerator::system()->generate64();
    return QStringLiteral("redeem-") + QString::number(micros) + u'-' +
           QString::number(random, 16).rightJustified(16, u'0');
}

RedemptionIntents::Intent& RedemptionIntents::intentFor(const QString& productId) {
    // An existing entry is left as it is, so a key is made only for a product that has none yet or
    // was forgotten. A std::map does not move its entries, so the returned reference stays valid
    // while other products are added.
    auto [entry, fresh] = _intents.try_emplace(productId);
    if (fresh) {
        entry->second.key = newKey();
    }
    return entry->second;
}

const RedemptionIntents::Intent* RedemptionIntents::find(const QString& productId) const {
    const auto found = _intents.find(productId);
    return found == _intents.end() ? nullptr : &found->second;
}

int RewardShopRows::rowCount(const QModelIndex& parent) const {
    // A valid parent is a row of this flat list, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

QVariant RewardShopRows::data(const QModelIndex& index, int role) const {
    // Undoes the numbering of roleNames: Qt::UserRole + 3 gives column 2. Built-in roles such as
    // Qt::DisplayRole come out negative and yield an empty value.
    const int column = role - Qt::UserRole - 1;
    if (!index.isValid() || index.row() >= rowCount() || column < 0 || column >= _roles.size()) {
        return {};
    }
    return _rows[static_cast<std::size_t>(index.row())].value(_roles[column]);
}

QHash<int, QByteArray> RewardShopRows::roleNames() const {
    QHash<int, QByteArray> names;
    for (int i = 0; i < _roles.size(); ++i) {
        names.insert(Qt::UserRole + 1 + i, _roles[i].toUtf8());
    }
    return names;
}

void RewardShopRows::reset(QStringList roles, std::vector<QVariantMap> rows) {
    // Roles and rows change inside one model reset, so views drop their old indexes and never see
    // new rows under old roles.
    beginResetModel();
    _roles = std::move(roles);
    _rows = std::move(rows);
    endResetModel();
}

RewardShopState::RewardShopState(std::shared_ptr<api::RuvexApiClient> client, RedemptionIntents* intents,
                                 AppNotice* notices, QObject* parent)
    : LoadingPageState(parent), _client(std::move(client)), _intents(intents), _notices(notices) {
    if (!_client) {
        throw StateException("the reward shop needs the account's client");
    }
    // Without shared intents the page makes its own, and a key or address kept there is lost with
    // the page.
    if (!_intents) {
        _ownIntents = std::make_unique<RedemptionIntents>();
        _intents = _ownIntents.get();
    }
    // The roles are set while the lists are still empty, so a view attached before the first load
    // already finds the names.
    _products.reset(kProductRoles, {});
    _orders.reset(kOrderRoles, {});
}

RewardShopState::~RewardShopState() = default;

QString RewardShopState::statusLabel(const Json& status) {
    const QString code = status.is_null() ? QString() : valueText(status);
    if (code == u"pending")
        return QStringLiteral("待履约");
    if (code == u"fulfilled")
        return QStringLiteral("已发放");
    if (code == u"shipped")
        return QStringLiteral("已发货");
    if (code == u"completed")
        return QStringLiteral("已完成");
    if (code == u"refunded")
        return QStringLiteral("已退还金币");
    // A code without a label above is shown as it came; a null status ends here as an empty label.
    return code;
}

bool RewardShopState::inStock(const Json& stock) {
    if (stock.is_null()) {
        return false;
    }
    bool number = false;
    // The text is trimmed and must be a number as a whole: " 5 " is in stock, while "0", "-1" and
    // "5 left" are not.
    const double value = valueText(stock).trimmed().toDouble(&number);
    return number && value > 0;
}

QString RewardShopState::pictureUrl(const Json& imageUrl) {
    if (!imageUrl.is_string()) {
        return {};
    }
    const QString text = QString::fromStdString(imageUrl.get<std::string>());
    const QUrl url(text, QUrl::StrictMode);
    const bool usable = url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() &&
                        url.userInfo().isEmpty();
    return usable ? text : QString();
}

QString RewardShopState::productCount() const {
    return QString::number(_products.rowCount()) + QStringLiteral(" 件好物");
}

OwnedTask<void> RewardShopState::refresh() {
    const QPointer<RewardShopState> self(this);
    // Each load takes the next number, and its result counts only while that number is the latest.
    // If loads 4 and 5 overlap, load 4 ends without touching the lists or _loading, even when it
    // answers last.
    const quint64 generation = ++_generation;
    _loading = true;
    _failed = false;
    emit changed();
    // The local copy keeps the client alive through the waits, even if the page is destroyed
    // meanwhile.
    const auto client = _client;
    try {
        // Both at once; either failing fails the page.
        auto catalogue = client->redemptionCatalog();
        auto orders = client->redemptionOrders();
        const Json catalogueReply = co_await std::move(catalogue);
        const Json ordersReply = co_await std::move(orders);
        if (!self || generation != _generation) {
            co_return;
        }
        std::vector<QVariantMap> products;
        for (const Json& product : listOf(catalogueReply, "products")) {
            const bool physical = textOr(product, "kind") == u"physical";
            const bool stocked = inStock(member(product, "stock"));
            products.push_back(
                {{QStringLiteral("productId"), textOr(product, "id")},
                 {QStringLiteral("name"), textOr(product, "name")},
                 {QStringLiteral("description"), textOr(product, "description")},
                 {QStringLiteral("physical"), physical},
                 {QStringLiteral("price"), textOr(product, "coinPrice")},
                 {QStringLiteral("inStock"), stocked},
                 {QStringLiteral("stockLine"),
                  stocked ? QStringLiteral("剩余 ") + textOr(product, "stock") + QStringLiteral(" 件")
                          : QStringLiteral("暂时兑完啦")},
                 {QStringLiteral("imageUrl"), pictureUrl(member(product, "imageUrl"))},
                 {QStringLiteral("tag"), physical ? QStringLiteral("精选好物") : QStringLiteral("专属权益")},
                 {QStringLiteral("_product"), QVariant::fromValue(QString::fromStdString(product.dump()))}});
        }
        std::vector<QVariantMap> rows;
        for (const Json& order : listOf(ordersReply, "orders")) {
            const QString label = statusLabel(member(order, "status"));
            rows.push_back(
                {{QStringLiteral("orderId"), textOr(order, "id")},
                 {QStringLiteral("orderTitle"), textOr(order, "productName")},
                 {QStringLiteral("line"), textOr(order, "coins") + QStringLiteral(" 金币 · ") + label},
                 {QStringLiteral("fulfillment"), textOr(order, "fulfillment")},
                 {QStringLiteral("statusLabel"), label}});
        }
        // Both lists are replaced only after both replies are converted. A failure before this
        // point leaves the earlier rows in place with _failed set.
        _products.reset(kProductRoles, std::move(products));
        _orders.reset(kOrderRoles, std::move(rows));
    } catch (const std::exception&) {
        if (!self || generation != _generation) {
            co_return;
        }
        _failed = true;
    }
    _loading = false;
    emit changed();
}

RedemptionIntents::Intent* RewardShopState::intent() const {
    // Null while no dialog is open. The getters and setters of the address fields go through here,
    // so they work on the same entry that confirm copies and sends.
    return _dialog && _intents ? &_intents->intentFor(_dialog->productId) : nullptr;
}

QString RewardShopState::dialogTitle() const {
    return _dialog ? textOr(_dialog->product, "name") : QString();
}

QString RewardShopState::dialogPrice() const {
    return _dialog ? textOr(_dialog->product, "coinPrice") + QStringLiteral(" 金币") : QString();
}

bool RewardShopState::dialogPhysical() const {
    return _dialog && textOr(_dialog->product, "kind") == u"physical";
}

QString RewardShopState::dialogKey() const {
    const auto* held = intent();
    return held ? held->key : QString();
}

QString RewardShopState::recipient() const {
    const auto* held = intent();
    return held ? held->recipient : QString();
}

void RewardShopState::setRecipient(const QString& text) {
    // Only the first 80 characters are kept. Writing back the stored text emits nothing, so a
    // field bound in both directions settles instead of looping.
    if (auto* held = intent(); held && held->recipient != text) {
        held->recipient = text.left(80);
        emit dialogChanged();
    }
}

QString RewardShopState::phone() const {
    const auto* held = intent();
    return held ? held->phone : QString();
}

void RewardShopState::setPhone(const QString& text) {
    if (auto* held = intent(); held && held->phone != text) {
        held->phone = text.left(80);
        emit dialogChanged();
    }
}

QString RewardShopState::address() const {
    const auto* held = intent();
    return held ? held->address : QString();
}

void RewardShopState::setAddress(const QString& text) {
    if (auto* held = intent(); held && held->address != text) {
        held->address = text.left(500);
        emit dialogChanged();
    }
}

void RewardShopState::openRedeem(int row) {
    // An open dialog blocks another, so the product cannot change under a running request.
    if (_dialog || row < 0 || row >= _products.rowCount()) {
        return;
    }
    const QVariantMap& product = _products.rows()[static_cast<std::size_t>(row)];
    if (!product.value(QStringLiteral("inStock")).toBool()) {
        return;
    }
    // The dialog holds its own copy of the product, so a refresh that replaces the rows does not
    // change the name or price it shows.
    _dialog = Dialog{product.value(QStringLiteral("productId")).toString(),
                     Json::parse(product.value(QStringLiteral("_product")).toString().toStdString())};
    // Makes the key as the dialog opens, or keeps the earlier one together with the address typed
    // then.
    _intents->intentFor(_dialog->productId);
    _dialogError.clear();
    emit dialogChanged();
}

void RewardShopState::cancelRedeem() {
    // The dialog cannot be dismissed while a request runs, because confirm writes the outcome into
    // it.
    if (_submitting || !_dialog) {
        return;
    }
    // The intent stays: a confirmation whose answer never came is sent again with its key.
    _dialog.reset();
    _dialogError.clear();
    emit dialogChanged();
}

void RewardShopState::confirmRedeem() {
    confirm();
}

OwnedTask<void> RewardShopState::confirm() {
    // Stops a second tap from sending again: _submitting is set before the first wait, and
    // everything runs on one thread.
    if (!_dialog || _submitting) {
        co_return;
    }
    const QPointer<RewardShopState> self(this);
    const QPointer<RedemptionIntents> intents(_intents);
    const QString productId = _dialog->productId;
    // This is a copy because the entry can be edited while the request is under way, and the key
    // is compared with the one sent afterwards.
    const RedemptionIntents::Intent sent = *intent();
    // Stays empty unless the product is physical, so other redemptions carry no address.
    std::optional<Json> address;
    if (dialogPhysical()) {
        address = Json{{"recipient", sent.recipient.trimmed().toStdString()},
                       {"phone", sent.phone.trimmed().toStdString()},
                       {"address", sent.address.trimmed().toStdString()}};
    }
    _submitting = true;
    _dialogError.clear();
    emit dialogChanged();
    const auto client = _client;
    QString failure;
    try {
        auto redeeming = client->redeemProduct(productId, sent.key, address);
        co_await std::move(redeeming);
        // Done before the page is checked: the intents can outlive the page, and a key that was
        // answered must go even if the page closed during the wait. The next redemption of this
        // product then gets a new key.
        if (intents) {
            intents->forget(productId);
        }
        if (!self) {
            co_return;
        }
        _submitting = false;
        _dialog.reset();
        emit dialogChanged();
        if (_notices) {
            _notices->show(QString::fromUtf8(kRedeemed));
        }
        // A failed reload is caught inside refresh and shows as a failed page, so it does not turn
        // a completed redemption into a dialog error.
        auto reloading = refresh();
        co_await std::move(reloading);
        co_return;
    } catch (const api::ApiException& refused) {
        // The server answered: nothing was made, so the next confirmation is a new request.
        if (intents) {
            // Only the key is replaced, so the address need not be typed again. An entry that was
            // forgotten, or that already has another key, is left alone.
            if (const auto* held = intents->find(productId); held && held->key == sent.key) {
                RedemptionIntents::Intent renewed = *held;
                renewed.key = RedemptionIntents::newKey();
                intents->intentFor(productId) = renewed;
            }
        }
        failure = refused.message().isEmpty() ? QString::fromUtf8(kRedeemFailed) : refused.message();
    } catch (const std::exception&) {
        // No answer: the order may exist, so the key stays for the next confirmation.
        failure = QString::fromUtf8(kRedeemFailed);
    }
    // The outcome belongs to the product that was sent, so it is written only into a dialog still
    // open for it.
    if (!self || !_dialog || _dialog->productId != productId) {
        co_return;
    }
    _submitting = false;
    _dialogError = failure;
    emit dialogChanged();
}

void RewardShopState::openOrder(int row) {
    if (row < 0 || row >= _orders.rowCount()) {
        return;
    }
    const QVariantMap& order = _orders.rows()[static_cast<std::size_t>(row)];
    // The texts are copied out of the row, so the open detail stays as it is when a refresh
    // replaces the orders.
    _orderDetail = {
        {QStringLiteral("orderId"), QStringLiteral("订单号：") + order.value("orderId").toString()},
        {QStringLiteral("label"), order.value("statusLabel")},
        {QStringLiteral("fulfillment"), order.value("fulfillment")}};
    emit changed();
}

void RewardShopState::closeOrder() {
    _orderDetail.clear();
    emit changed();
}

}  // namespace corvena::ui
