/*
 * Shows a group's member limit, sells larger limits and reports its public listing quota. load()
 * fetches the expansion options and, for the owner, the listing; the headline figures are read
 * from the repository's group each time instead. A purchase runs through select(), expand(), which
 * only prepares a question, answerConfirmation() and runExpand(), which buys and loads again.
 * While _expanding is set, neither a new selection nor another purchase gets through.
 */
#include "ui/membership/group_benefits_state.h"

#include "core/api/api_client.h"
#include "core/api/api_exceptions.h"
#include "core/base/errors.h"
#include "core/model/record_fields.h"
#include "core/repository/server/api_social_repository.h"
#include "core/repository/social_repository.h"
#include "ui/kit/app_notice.h"
#include "ui/kit/quiet_task.h"

namespace corvena::ui {
namespace {

using payments::Json;

// A listing figure as a whole number; absent or not a number counts as 0.
std::int64_t wholeNumber(const std::optional<Json>& listing, const char* key) {
    // The tests run from the outside in, so the key is looked up only in an object that has it.
    if (!listing || !listing->is_object() || !listing->contains(key)) {
        return 0;
    }
    return model::clampedIntegerOf(&(*listing)[key]).value_or(0);
}

}  // namespace

GroupBenefitsState::GroupBenefitsState(Services services, QString groupId, QString groupName, bool canManage,
                                       bool owner, QObject* parent)
    : QObject(parent),
      _services(std::move(services)),
      _groupId(std::move(groupId)),
      _groupName(std::move(groupName)),
      _canManage(canManage),
      _owner(owner),
      _optionRows({"size", "label", "price", "selected"}),
      _comingRows({"icon", "title", "subtitle"}) {
    _comingRows.setRows({
        {{QStringLiteral("icon"), QStringLiteral("campaign")},
         {QStringLiteral("title"), QStringLiteral("群组投放")},
         {QStringLiteral("subtitle"), QStringLiteral("群组曝光与推广位")}},
        {{QStringLiteral("icon"), QStringLiteral("smart_toy")},
         {QStringLiteral("title"), QStringLiteral("群组机器人")},
         {QStringLiteral("subtitle"), QStringLiteral("自动化消息、审核与提醒")}},
        {{QStringLiteral("icon"), QStringLiteral("auto_awesome")},
         {QStringLiteral("title"), QStringLiteral("群组自动化")},
         {QStringLiteral("subtitle"), QStringLiteral("规则触发与成员运营工具")}},
        {{QStringLiteral("icon"), QStringLiteral("insights")},
         {QStringLiteral("title"), QStringLiteral("群组数据")},
         {QStringLiteral("subtitle"), QStringLiteral("成员增长、活跃度与内容数据")}},
        {{QStringLiteral("icon"), QStringLiteral("rule")},
         {QStringLiteral("title"), QStringLiteral("群组审核规则")},
         {QStringLiteral("subtitle"), QStringLiteral("自动审核、关键词与入群规则")}},
    });
    if (_services.repository) {
        // The headline follows the repository's refreshed group.
        connect(_services.repository, &repository::SocialRepository::changed, this,
                &GroupBenefitsState::changed);
    }
    reload();
}

GroupBenefitsState::~GroupBenefitsState() = default;

// Searched anew on each call, so the figures follow the repository without a copy to refresh.
// Nothing is returned when the repository is gone or does not list the group; the texts below then
// show a dash or 0.
std::optional<model::GroupSummary> GroupBenefitsState::group() const {
    if (_services.repository) {
        for (const model::GroupSummary& summary : _services.repository->groups()) {
            if (summary.id() == _groupId) {
                return summary;
            }
        }
    }
    return std::nullopt;
}

QString GroupBenefitsState::limitValue() const {
    const auto summary = group();
    return summary ? QString::number(summary->maxMembers()) + QStringLiteral(" 人") : QStringLiteral("—");
}

QString GroupBenefitsState::memberNote() const {
    const auto summary = group();
    return QStringLiteral("当前 ") + QString::number(summary ? summary->memberCount() : 0) +
           QStringLiteral(" 人");
}

// Only a real boolean true counts: a missing listing, the number 1 or the string "true" all read
// as not listed.
bool GroupBenefitsState::listed() const {
    return _listing && _listing->is_object() && _listing->contains("enabled") &&
           (*_listing)["enabled"].is_boolean() && (*_listing)["enabled"].get<bool>();
}

// A limit below 1, which includes a missing listing, means there is no quota to show. With 1 used
// of 3 the line begins 展示名额 1 / 3.
QString GroupBenefitsState::quotaLine() const {
    const std::int64_t limit = wholeNumber(_listing, "limit");
    if (limit < 1) {
        return QStringLiteral("当前会员没有公域展示名额");
    }
    return QStringLiteral("展示名额 %1 / %2 · 与会员有效期同步")
        .arg(wholeNumber(_listing, "used"))
        .arg(limit);
}

QString GroupBenefitsState::limitLine() const {
    const auto summary = group();
    return QStringLiteral("当前上限 ") +
           (summary ? QString::number(summary->maxMembers()) : QStringLiteral("—")) +
           QStringLiteral(" 人 · 选择后独立购买");
}

// select() takes a size without looking it up, so the check that it is really on offer is made
// here. expand() and runExpand() both rely on it before they read _selectedSize.
bool GroupBenefitsState::canBuy() const {
    if (!_canManage || _expanding || !_selectedSize) {
        return false;
    }
    for (const auto& option : _options) {
        if (option.size == *_selectedSize) {
            return true;
        }
    }
    return false;
}

// The selected flag is part of each row, so this runs after a new selection as well as after new
// options. A size of 200 at 50 coins gives "+200 人" and "50 金币"; without a selection no row is
// marked.
void GroupBenefitsState::rebuildOptions() {
    QList<QVariantMap> rows;
    for (const auto& option : _options) {
        rows.append({{QStringLiteral("size"), qint64(option.size)},
                     {QStringLiteral("label"), QStringLiteral("+%1 人").arg(option.size)},
                     {QStringLiteral("price"), QStringLiteral("%1 金币").arg(option.costCoins)},
                     {QStringLiteral("selected"), _selectedSize == option.size}});
    }
    _optionRows.setRows(rows);
}

void GroupBenefitsState::reload() {
    detachQuietly(this, load(), "group benefits");
}

OwnedTask<void> GroupBenefitsState::load() {
    // A second call during a load returns at once, so two runs never write their results over each
    // other.
    if (_loadInFlight) {
        co_return;
    }
    const std::weak_ptr<bool> alive = _alive;
    _loadInFlight = true;
    _loading = true;
    _message.reset();
    emit changed();
    const QPointer<repository::SocialRepository> repository = _services.repository;
    std::vector<repository::GroupExpansionOption> options;
    std::optional<QString> message;
    try {
        if (!repository) {
            throw StateException("no repository");
        }
        auto reading = repository->groupExpansionOptions(_groupId);
        options = co_await std::move(reading);
    } catch (const api::ApiException& error) {
        message = error.message();
    } catch (const std::exception&) {
        // Shown as a card without options.
    }
    std::optional<Json> listing;
    std::optional<QString> listingError;
    // The repository may have gone during the wait above. The guarded pointer is then null, the
    // cast gives null too, and the listing is skipped.
    auto* server = qobject_cast<repository::server::ApiSocialRepository*>(repository.data());
    if (_owner && server != nullptr) {
        try {
            const std::shared_ptr<api::RuvexApiClient> client = server->client();
            auto reading = client->groupListing(_groupId);
            listing = co_await std::move(reading);
        } catch (const api::ApiException& error) {
            // A 403 is treated as having no listing, without a message. Other API errors are kept,
            // and they decide below whether the new data is applied.
            if (error.statusCode() != 403) {
                listingError = error.message();
            }
        } catch (const std::exception&) {
            // Counts as not listed.
        }
    }
    if (alive.expired()) {
        co_return;
    }
    // A listing error leaves the earlier options, listing and selection as they were and only sets
    // the message. A failed options read does not stop the update: it goes on with an empty list.
    if (!listingError) {
        _options = std::move(options);
        _listing = std::move(listing);
        bool kept = false;
        for (const auto& option : _options) {
            kept = kept || option.size == _selectedSize;
        }
        // A selection still on offer survives the reload. If 200 was chosen and the new sizes are
        // 100 and 500, it moves to 100; with no options it becomes empty.
        if (!kept) {
            _selectedSize =
                _options.empty() ? std::nullopt : std::optional<std::int64_t>(_options.front().size);
        }
        _message = message;
        rebuildOptions();
    } else {
        _message = listingError;
    }
    _loadInFlight = false;
    _loading = false;
    emit changed();
}

void GroupBenefitsState::select(qint64 size) {
    if (!_canManage || _expanding) {
        return;
    }
    _selectedSize = size;
    rebuildOptions();
    emit changed();
}

// Buys nothing yet: the text it sets is the question the user has to answer. While that text is
// not empty a question is open, and further calls are ignored.
void GroupBenefitsState::expand() {
    if (!canBuy() || !_confirmText.isEmpty()) {
        return;
    }
    // canBuy() has found the selected size among the options, so a match exists. For 200 places at
    // 50 coins the text reads 将花费 50 金币，为本群增加 200 个成员名额。
    for (const auto& option : _options) {
        if (option.size == *_selectedSize) {
            _confirmText = QStringLiteral("将花费 %1 金币，为本群增加 %2 个成员名额。")
                               .arg(option.costCoins)
                               .arg(option.size);
        }
    }
    emit changed();
}

void GroupBenefitsState::answerConfirmation(bool confirmed) {
    if (_confirmText.isEmpty()) {
        return;
    }
    // Cleared before the purchase starts, so a second answer to the same question finds no text
    // and returns.
    _confirmText.clear();
    emit changed();
    if (confirmed) {
        detachQuietly(this, runExpand(), "group expansion");
    }
}

OwnedTask<void> GroupBenefitsState::runExpand() {
    // Tested again because the options may have changed while the question was open.
    if (!canBuy()) {
        co_return;
    }
    const std::weak_ptr<bool> alive = _alive;
    // Copied before the waits, since the load after the purchase may change _selectedSize and the
    // notice has to name the size that was bought.
    const std::int64_t size = *_selectedSize;
    _expanding = true;
    emit changed();
    try {
        const QPointer<repository::SocialRepository> repository = _services.repository;
        if (!repository) {
            throw StateException("no repository");
        }
        auto buying = repository->expandGroup(_groupId, size);
        co_await std::move(buying);
        if (alive.expired()) {
            co_return;
        }
        // Loading comes before the notice, and _expanding stays set during it, so no further
        // purchase starts until this run is over.
        auto reloading = load();
        co_await std::move(reloading);
        if (alive.expired()) {
            co_return;
        }
        toast(QStringLiteral("群组容量已增加 %1 人").arg(size));
    } catch (const api::ApiException& error) {
        if (alive.expired()) {
            co_return;
        }
        toast(error.message());
    } catch (const std::exception&) {
        if (alive.expired()) {
            co_return;
        }
        toast(QString::fromUtf8(kExpandFailed));
    }
    _expanding = false;
    emit changed();
}

// Does nothing for a user who is not the owner, or when no callback was given.
void GroupBenefitsState::openPublicListing() {
    if (_owner && _services.openListing) {
        _services.openListing();
    }
}

void GroupBenefitsState::comingSoonTapped(const QString& title) {
    toast(title + QStringLiteral("即将开放，敬请期待"));
}

void GroupBenefitsState::back() {
    emit closeRequested();
}

void GroupBenefitsState::toast(const QString& text) {
    if (_services.notices != nullptr) {
        _services.notices->show(text);
    }
}

}  // namespace corvena::ui
