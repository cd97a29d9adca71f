/*
 * Runs the boost page of one post: it loads the boost state, keeps a choice of tier and duration,
 * gets a quote for it and sends the purchase. load() hands the answer to _applyState(), which
 * settles the choice, and then asks for a quote; choose() ends in the same quote step. pay() waits
 * for the confirmation sheet, and _submitPurchase() stores key and body before sending them. A
 * coroutine here can outlive the page object, so after a wait it tests its QPointer before
 * touching members. _open turns false once, in close(), and is never set back.
 */
#include "ui/coins/post_boost_page_state.h"

#include <qcoro/qcorosignal.h>

#include <QDebug>
#include <algorithm>

#include "core/api/api_exceptions.h"
#include "core/api/records/client_records.h"
#include "core/base/errors.h"
#include "core/repository/server/api_social_repository.h"
#include "core/storage/preferences_store.h"
#include "ui/kit/owner_waits.h"
#include "ui/kit/quiet_task.h"
#include "ui/membership/map_rows_model.h"

namespace corvena::ui {

using payments::Json;
using payments::member;

namespace {

const QString kDash = QStringLiteral("—");

// Only a JSON true counts: null, the number 1 and the text "true" all give false, so an unexpected
// value leaves a tier disabled or a payment blocked.
bool isTrue(const Json& value) {
    return value.is_boolean() && value.get<bool>();
}

QString textOf(const Json& value) {
    return payments::valueText(value);
}

// Either mark is enough: a tier with another id still counts as super when its style is
// champagne_f. _rebuildRows() repeats this test for its rows, so the two must change together.
bool isSuperTier(const Json& tier) {
    return textOf(member(tier, "id")) == u"super" || textOf(member(tier, "style")) == u"champagne_f";
}

// The failure's full text form after the page's own words: for a refusal of the
// server "Ruvex API <status>: <message>", so that the user can quote it.
QString failureText(const std::exception_ptr& failure) {
    try {
        // Rethrowing gives access to the exception's type and text. The pointer must not be null;
        // the callers take it from std::current_exception() inside a catch block.
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("未知错误");
    }
}

// The server refused the purchase for good: resending it cannot succeed.
bool definitiveRejection(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const api::ApiException& error) {
        switch (error.statusCode()) {
            case 400:
            case 401:
            case 403:
            case 404:
            case 409:
            case 422:
                return true;
            // Other statuses, such as 429 or 500, leave the outcome open, so _submitPurchase()
            // keeps the record and a retry sends the same key.
            default:
                return false;
        }
    } catch (...) {
        // Any other exception type carries no verdict of the server, so it counts as undecided
        // too.
        return false;
    }
}

}  // namespace

// The namespace is copied here because _repository may become null later, while the storage key
// has to stay the same. The row models are children of this object and are deleted with it; their
// column names must match the keys that _rebuildRows() fills in.
PostBoostPageState::PostBoostPageState(repository::SocialRepository* repository, model::FeedPost post,
                                       Services services, QObject* parent)
    : QObject(parent),
      _repository(repository),
      _post(std::move(post)),
      _services(std::move(services)),
      _namespace(repository ? repository->cacheNamespace() : QString()),
      _tierRows(new MapRowsModel(
          {"tierId", "name", "description", "enabled", "selected", "superTier", "badgeStyle", "tags"}, this)),
      _planRows(new MapRowsModel(
          {"days", "title", "tag", "price", "listPrice", "daily", "selected", "highlight"}, this)),
      _orderRows(new MapRowsModel({"orderId", "title", "status", "times", "idLine"}, this)) {
    // A clock passed as null is replaced, since refreshTick(), pay() and activeDetail() use it
    // unchecked. Null timers are accepted and only leave out the periodic refresh.
    if (!_services.clock) {
        _services.clock = Clock::system();
    }
}

// A pay() still waiting for the sheet gets its answer from close(), and finds _open already false.
PostBoostPageState::~PostBoostPageState() {
    close();
}

// Namespace "main" and post "42" give "post_boost_pending:main:42", so the same post has a
// separate record in each namespace.
QString PostBoostPageState::pendingKey(const QString& cacheNamespace, const QString& postId) {
    return QStringLiteral("post_boost_pending:") + cacheNamespace + u':' + postId;
}

QString PostBoostPageState::_storeKey() const {
    return pendingKey(_namespace, _post.id());
}

void PostBoostPageState::_detach(QCoro::Task<void> task, const char* what) {
    detachQuietly(this, std::move(task), what);
}

// --- The server's boost operations ----------------------------------------------------

namespace {

// Gives null for a null repository and for one of another type; the callers then use the
// repository's own method.
std::shared_ptr<api::RuvexApiClient> clientOf(repository::SocialRepository* repo) {
    auto* server = qobject_cast<repository::server::ApiSocialRepository*>(repo);
    return server ? server->client() : nullptr;
}

// A null pointer can also mean that the repository was destroyed after the page was made. The
// callers of the _ask methods catch the exception and show it as the error text.
void requireRepository(const QPointer<repository::SocialRepository>& repo) {
    if (!repo) {
        throw StateException("当前模式不支持动态加热");
    }
}

}  // namespace

OwnedTask<Json> PostBoostPageState::_askState() {
    const QPointer<repository::SocialRepository> repo = _repository;
    requireRepository(repo);
    // Copied into the coroutine's frame, so the request does not depend on _post while it waits.
    const QString postId = _post.id();
    if (const auto client = clientOf(repo)) {
        auto asking = client->postBoostState(postId);
        co_return co_await std::move(asking);
    }
    auto asking = repo->postBoostState(postId);
    co_return co_await std::move(asking);
}

OwnedTask<Json> PostBoostPageState::_askQuote(Json body) {
    const QPointer<repository::SocialRepository> repo = _repository;
    requireRepository(repo);
    const QString postId = _post.id();
    if (const auto client = clientOf(repo)) {
        auto asking = client->quotePostBoost(postId, std::move(body));
        co_return co_await std::move(asking);
    }
    auto asking = repo->quotePostBoost(postId, std::move(body));
    co_return co_await std::move(asking);
}

OwnedTask<Json> PostBoostPageState::_askPurchase(Json body, QString key) {
    const QPointer<repository::SocialRepository> repo = _repository;
    requireRepository(repo);
    const QString postId = _post.id();
    if (const auto client = clientOf(repo)) {
        auto buying = client->purchasePostBoost(postId, std::move(body), std::move(key));
        co_return co_await std::move(buying);
    }
    auto buying = repo->purchasePostBoost(postId, std::move(body), std::move(key));
    co_return co_await std::move(buying);
}

// --- Opening, loading, quotes --------------------------------------------------------

OwnedTask<void> PostBoostPageState::open() {
    _loading = true;
    // Has to come before load(): _applyState() leaves the choice alone only if the pending body is
    // already in place.
    _restore();
    if (_services.timers) {
        const QPointer<PostBoostPageState> self(this);
        _refreshTimer = _services.timers->start(kRefreshEvery, true, [self] {
            if (self) {
                self->refreshTick();
            }
        });
    }
    emit changed();
    auto loading = load();
    co_await std::move(loading);
}

void PostBoostPageState::_restore() {
    if (_services.preferences == nullptr) {
        return;
    }
    const auto record = _services.preferences->value(_storeKey().toStdString());
    if (!record || !record->is_object()) {
        return;
    }
    // A purchase that succeeded but whose record could not be removed then: it is
    // settled, so it is removed now and never sent again.
    if (isTrue(member(*record, "settled"))) {
        if (!_services.preferences->remove(_storeKey().toStdString())) {
            qDebug().noquote() << "Corvena: a settled boost purchase record could not be removed";
        }
        return;
    }
    const Json& key = member(*record, "key");
    if (!key.is_string()) {
        return;
    }
    // From here on each check stops at the first unusable field and keeps what was read before it.
    // pending() turns true only when the body is stored below.
    _pendingKey = textOf(key);
    const Json& body = member(*record, "body");
    if (!body.is_object()) {
        return;
    }
    _pendingBody = body;
    const Json& tier = member(body, "tier");
    if (!tier.is_string()) {
        return;
    }
    // The page shows the tier and days of the stored order, because a retry sends exactly that
    // body.
    _selectedTier = textOf(tier);
    const Json& days = member(body, "days");
    if (!days.is_number()) {
        return;
    }
    _selectedDays = payments::boostWhole(days);
}

OwnedTask<void> PostBoostPageState::load() {
    const QPointer<PostBoostPageState> self(this);
    try {
        auto asking = _askState();
        Json answer = co_await std::move(asking);
        // The page may have been deleted or closed during the wait; the deleted case must be
        // tested first, as _open is a member.
        if (!self || !self->_open) {
            co_return;
        }
        _applyState(std::move(answer));
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (!self || !self->_open) {
            co_return;
        }
        // _state keeps its former value, so a page that had loaded before still shows its tiers,
        // but without a quote nothing new can be bought.
        _loading = false;
        _quote.reset();
        _errorText = failureText(failure);
        _rebuildRows();
        emit changed();
        co_return;
    }
    // Outside the try block because _getQuote() turns failures of its request into the error text
    // itself.
    auto quoting = _getQuote();
    co_await std::move(quoting);
}

void PostBoostPageState::_applyState(Json state) {
    _state = std::move(state);
    _loading = false;
    _errorText.clear();
    _quote.reset();
    // The tier is settled in steps: a choice already made stays, else the running boost's tier is
    // taken, else the first enabled one.
    if (_selectedTier.isEmpty()) {
        const Json& active = member(*_state, "active");
        if (active.is_object() && member(active, "tier").is_string()) {
            _selectedTier = textOf(member(active, "tier"));
        }
    }
    if (_selectedTier.isEmpty()) {
        _selectedTier = _firstEnabledTier();
    }
    // A pending order fixes tier and days even if the server no longer offers them. Without one, a
    // disabled or vanished tier is replaced, and its duration is dropped with it.
    if (!pending()) {
        if (!_tierEnabled(_selectedTier)) {
            _selectedTier = _firstEnabledTier();
            _selectedDays.reset();
        }
        const Json plans = selectedPlans();
        // With plans of 7 and 30 days, a choice of 14 is not offered and is reset, so the default
        // below takes its place; a choice of 30 stays.
        const bool offered =
            _selectedDays && std::any_of(plans.begin(), plans.end(), [this](const Json& plan) {
                return payments::boostWhole(member(plan, "days")) == *_selectedDays;
            });
        if (!offered) {
            _selectedDays.reset();
        }
    }
    if (!_selectedDays) {
        const Json plans = selectedPlans();
        if (!plans.empty()) {
            _selectedDays = payments::boostDefaultDays(plans);
        }
    }
    _rebuildRows();
    emit changed();
}

OwnedTask<void> PostBoostPageState::_getQuote() {
    // Each call makes older answers stale. If one choice takes generation 1 and the next takes 2,
    // a late answer to the first sees 2 and is dropped. Counting before the early return also
    // drops an answer in flight when no new request follows.
    const quint64 generation = ++_quoteGeneration;
    if (_selectedTier.isEmpty() || !_selectedDays || !boostOpen()) {
        co_return;
    }
    _quote.reset();
    _errorText.clear();
    emit changed();
    const QPointer<PostBoostPageState> self(this);
    // boostOpen() returned true above, so _state is set here. The revision ties the quote to the
    // state the page has loaded.
    const Json body{{"tier", _selectedTier.toStdString()},
                    {"days", *_selectedDays},
                    {"revision", member(*_state, "revision")}};
    try {
        auto asking = _askQuote(body);
        Json answer = co_await std::move(asking);
        if (!self || !self->_open || self->_quoteGeneration != generation) {
            co_return;
        }
        _quote = std::move(answer);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (!self || !self->_open || self->_quoteGeneration != generation) {
            co_return;
        }
        _errorText = failureText(failure);
    }
    emit changed();
}

// The tier id is taken by value: chooseTier() passes on a reference that may be gone before the
// coroutine ends.
OwnedTask<void> PostBoostPageState::choose(QString tierId, std::optional<long long> days) {
    // While an order is being paid or is pending the choice is locked, since a retry sends the
    // stored body and the page would show something else.
    if (_paying || pending()) {
        co_return;
    }
    Json plans = Json::array();
    for (const Json& tier : tierList()) {
        if (textOf(member(tier, "id")) == tierId) {
            plans = payments::boostPlans(tier);
            break;
        }
    }
    _selectedTier = tierId;
    // A given duration is used as it is; a change of tier alone brings none and takes the default
    // of the new tier's plans.
    if (days) {
        _selectedDays = days;
    } else if (!plans.empty()) {
        _selectedDays = payments::boostDefaultDays(plans);
    } else {
        _selectedDays.reset();
    }
    _rebuildRows();
    emit changed();
    auto quoting = _getQuote();
    co_await std::move(quoting);
}

void PostBoostPageState::refreshTick() {
    if (!_open || !_state) {
        return;
    }
    const Json& active = member(*_state, "active");
    if (!active.is_object()) {
        return;
    }
    const auto expiry = payments::boostMoment(member(active, "expiresAt"));
    // A paused boost is not reloaded at its expiry time. A running one whose expiry equals or
    // precedes the present is read again from the server.
    if (member(active, "pausedAt").is_null() && expiry && *expiry <= _services.clock->now()) {
        _detach(load(), "boost page reload");
        return;
    }
    // Nothing in the state changed, but the remaining time in activeDetail() depends on the clock,
    // so the view has to read it again.
    emit changed();
}

// --- Paying --------------------------------------------------------------------------

OwnedTask<void> PostBoostPageState::pay() {
    if (_paying) {
        co_return;
    }
    if (!pending()) {
        // Only an explicit false leads to the recharge page. A null or absent quote falls through
        // to the next test, which stops without doing anything.
        if (_quote && member(*_quote, "canPay") == Json(false)) {
            openRecharge();
            co_return;
        }
        if (!_quote || !isTrue(member(*_quote, "canPay"))) {
            co_return;
        }
    }
    // Set before the first wait, so a second tap ends at the test above.
    _paying = true;
    emit changed();
    const QPointer<PostBoostPageState> self(this);
    // A pending order was confirmed earlier, so its retry skips both quote and sheet.
    if (!pending()) {
        // Built before the wait: refreshTick() can reload the state while the sheet is open, and
        // the order must keep the tier, days and revision it was opened with.
        const Json body{{"tier", _selectedTier.toStdString()},
                        {"days", _selectedDays.value_or(0)},
                        {"revision", member(*_state, "revision")}};
        _confirming = true;
        emit changed();
        const bool yes = co_await ownSignal(this, &PostBoostPageState::confirmAnswered);
        if (!self || !self->_open) {
            co_return;
        }
        if (!yes) {
            _paying = false;
            emit changed();
            co_return;
        }
        _pendingBody = body;
        // A key already held is kept; making a new one for the same order would let the server see
        // a second purchase.
        if (!_pendingKey) {
            _pendingKey = api::createIdempotencyKey(QStringLiteral("post_boost"), *_services.clock);
        }
    }
    auto submitting = _submitPurchase();
    co_await std::move(submitting);
}

bool PostBoostPageState::_writePending() {
    if (_services.preferences == nullptr || !_pendingKey || !_pendingBody) {
        return false;
    }
    const Json record{{"key", _pendingKey->toStdString()}, {"body", *_pendingBody}};
    return _services.preferences->set(_storeKey().toStdString(), record);
}

bool PostBoostPageState::_clearPending() {
    // Copied first, because the members are reset whether or not the store succeeds; pending() is
    // false from then on, and the settled mark below still needs both values.
    const std::optional<QString> key = _pendingKey;
    const std::optional<Json> body = _pendingBody;
    _pendingKey.reset();
    _pendingBody.reset();
    if (_services.preferences == nullptr) {
        return true;
    }
    if (_services.preferences->remove(_storeKey().toStdString())) {
        return true;
    }
    // Marked settled so that the next opening removes it instead of resending it.
    if (key && body) {
        const Json settled{{"key", key->toStdString()}, {"body", *body}, {"settled", true}};
        if (!_services.preferences->set(_storeKey().toStdString(), settled)) {
            qDebug().noquote()
                << "Corvena: a boost purchase record could neither be removed nor marked settled";
        }
    }
    // False even if the mark was written, as the record itself is still there.
    return false;
}

OwnedTask<void> PostBoostPageState::_submitPurchase() {
    const QPointer<PostBoostPageState> self(this);
    const QPointer<repository::SocialRepository> repo = _repository;
    const QString postId = _post.id();
    try {
        // Nothing is sent unless the record is stored; otherwise a restart during the request
        // would lose the key.
        if (!_writePending()) {
            throw StorageException("无法保存订单编号，请重试");
        }
        const Json body = *_pendingBody;
        const QString key = *_pendingKey;
        auto buying = _askPurchase(body, key);
        const Json answer = co_await std::move(buying);
        // _open is not tested yet: a purchase answered after the page closed must still have its
        // record removed, or the next opening would offer it for retry.
        if (!self) {
            co_return;
        }
        if (!_clearPending()) {
            qDebug().noquote() << "Corvena: a paid boost purchase record stays until the page opens again";
        }
        if (!_open) {
            co_return;
        }
        _paying = false;
        emit changed();
        emit transientMessage(QStringLiteral("加热成功，到期 ") +
                              payments::boostTime(member(answer, "expiresAt")));
        auto reloading = load();
        co_await std::move(reloading);
        if (self && _open) {
            emit boostShown();
        }
        // Runs even if the page was closed during the reload, as long as this object and the
        // repository still exist.
        if (self && repo) {
            detachQuietly(self, repo->refreshFeed(), "feed refresh after a boost");
        }
        co_return;
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (!self) {
            co_return;
        }
        // On a refusal the record goes and the next purchase gets a new key. On an undecided
        // failure both stay, and the text tells the user that a retry uses the same order.
        const bool rejected = definitiveRejection(failure);
        bool cleared = true;
        if (rejected) {
            cleared = _clearPending();
        }
        if (_open) {
            _paying = false;
            _errorText = rejected ? QStringLiteral("支付未完成：") + failureText(failure)
                                  : QStringLiteral("支付结果待确认，点击重试会使用原订单编号。\n") +
                                        failureText(failure);
            emit changed();
            // The reload brings the current revision, which the next quote and purchase will
            // carry.
            if (rejected) {
                _detach(load(), "boost page reload after a refusal");
            }
        }
        // Thrown last, so that the button is released and the error text is set before the failure
        // travels up through pay().
        if (!cleared) {
            throw StateException("无法删除订单记录");
        }
    }
}

// --- The view's entry points ---------------------------------------------------------

void PostBoostPageState::refresh() {
    // A manual reload during a payment would reset the quote the confirmation sheet is showing.
    if (_paying) {
        return;
    }
    _loading = true;
    emit changed();
    _detach(load(), "boost page reload");
}

void PostBoostPageState::chooseTier(const QString& tierId) {
    if (!_tierEnabled(tierId)) {
        return;
    }
    _detach(choose(tierId, std::nullopt), "boost tier choice");
}

void PostBoostPageState::choosePlan(int days) {
    _detach(choose(_selectedTier, days), "boost plan choice");
}

void PostBoostPageState::payTapped() {
    _detach(pay(), "boost purchase");
}

void PostBoostPageState::openRecharge() {
    // pay() also comes here when coins are short; without the server-backed repository the call
    // has no effect.
    if (_services.serverBacked && _open) {
        emit openCoinRecharge();
    }
}

void PostBoostPageState::rechargeClosed() {
    if (_open) {
        _detach(load(), "boost page reload after a recharge");
    }
}

void PostBoostPageState::answerConfirm(bool yes) {
    // The flag falls before the signal goes out, so a double tap on the sheet sends a single
    // answer.
    if (_confirming) {
        _confirming = false;
        emit changed();
        emit confirmAnswered(yes);
    }
}

void PostBoostPageState::close() {
    if (!_open) {
        return;
    }
    // Has to precede confirmAnswered(false) below: the woken pay() then ends at its _open test. A
    // purchase already sent is not cancelled here.
    _open = false;
    ++_quoteGeneration;
    _refreshTimer.reset();
    if (_confirming) {
        _confirming = false;
        emit confirmAnswered(false);
    }
}

// --- Lookups -------------------------------------------------------------------------

Json PostBoostPageState::tierList() const {
    // Returns copies and skips entries that are not objects, so the lookups below can read fields
    // directly. Before the first load the list is empty.
    Json tiers = Json::array();
    if (_state) {
        const Json& list = member(*_state, "tiers");
        if (list.is_array()) {
            for (const Json& tier : list) {
                if (tier.is_object()) {
                    tiers.push_back(tier);
                }
            }
        }
    }
    return tiers;
}

Json PostBoostPageState::selectedTierObject() const {
    for (const Json& tier : tierList()) {
        if (textOf(member(tier, "id")) == _selectedTier) {
            return tier;
        }
    }
    return Json();
}

Json PostBoostPageState::selectedPlans() const {
    return payments::boostPlans(selectedTierObject());
}

Json PostBoostPageState::selectedPlan() const {
    const Json plans = selectedPlans();
    if (plans.empty()) {
        return Json();
    }
    for (const Json& plan : plans) {
        if (_selectedDays && payments::boostWhole(member(plan, "days")) == *_selectedDays) {
            return plan;
        }
    }
    // With no matching duration the first plan stands in, so the bar still has a price; null comes
    // back only when there are no plans.
    return plans.front();
}

QString PostBoostPageState::_firstEnabledTier() const {
    for (const Json& tier : tierList()) {
        if (isTrue(member(tier, "enabled"))) {
            return textOf(member(tier, "id"));
        }
    }
    return {};
}

bool PostBoostPageState::_tierEnabled(const QString& tierId) const {
    if (tierId.isEmpty()) {
        return false;
    }
    for (const Json& tier : tierList()) {
        // The first tier with this id decides; an id not in the list counts as disabled.
        if (textOf(member(tier, "id")) == tierId) {
            return isTrue(member(tier, "enabled"));
        }
    }
    return false;
}

QString PostBoostPageState::tierName(const QString& tierId) const {
    for (const Json& tier : tierList()) {
        if (textOf(member(tier, "id")) == tierId) {
            const QString name = textOf(member(tier, "name"));
            // A listed tier without a name shows its id, an unlisted one a dash.
            return name.isEmpty() ? tierId : name;
        }
    }
    return kDash;
}

bool PostBoostPageState::superSelected() const {
    const Json tier = selectedTierObject();
    return tier.is_object() && isSuperTier(tier);
}

bool PostBoostPageState::boostOpen() const {
    return _state && isTrue(member(*_state, "enabled"));
}

}  // namespace corvena::ui
