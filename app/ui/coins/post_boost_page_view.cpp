// What the boost page shows: the rows of its lists and the texts of its panels,
// bottom bar and confirmation sheet, all derived from the page's state.
#include <QVariantMap>
#include <cmath>

#include "ui/coins/post_boost_page_state.h"
#include "ui/membership/map_rows_model.h"

namespace corvena::ui {

using payments::Json;
using payments::member;

namespace {

const QString kDash = QStringLiteral("—");
const QString kCoinUnit = QStringLiteral(" 金币");

bool isTrue(const Json& value) {
    return value.is_boolean() && value.get<bool>();
}

QString textOf(const Json& value) {
    return payments::valueText(value);
}

QString orderStatus(const QString& status) {
    static const std::pair<const char16_t*, const char*> kLabels[] = {
        {u"active", "加热中"},  {u"paused", "已暂停"},   {u"expired", "已到期"},
        {u"stopped", "已停止"}, {u"refunded", "已退款"},
    };
    // A status outside this table, including an empty one, falls to the general "paid" text below.
    for (const auto& [value, label] : kLabels) {
        if (status == QStringView(value)) {
            return QString::fromUtf8(label);
        }
    }
    return QStringLiteral("支付完成");
}

QStringList benefitTags(bool super) {
    if (super) {
        return {QStringLiteral("最高曝光权重"), QStringLiteral("推荐与最新优先展示"),
                QStringLiteral("鎏金细线卡片样式")};
    }
    return {QStringLiteral("广场优先曝光"), QStringLiteral("清蓝细线卡片样式")};
}

}  // namespace

// Replaces the rows of all three lists from _state and the current choice. Callers change these
// first and emit changed() afterwards, so that the view reads lists and texts of the same moment.
// The keys must equal the column names given to the models in the constructor.
void PostBoostPageState::_rebuildRows() {
    QList<QVariantMap> tierRows;
    for (const Json& tier : tierList()) {
        const QString id = textOf(member(tier, "id"));
        // Must agree with isSuperTier(), which decides superSelected(); otherwise a tier's row and
        // the page around it would differ in style.
        const bool super = id == u"super" || textOf(member(tier, "style")) == u"champagne_f";
        const bool enabled = isTrue(member(tier, "enabled"));
        tierRows.push_back(
            {{"tierId", id},
             {"name", textOf(member(tier, "name"))},
             {"description", enabled ? textOf(member(tier, "description")) : QStringLiteral("暂未上架")},
             {"enabled", enabled},
             {"selected", id == _selectedTier},
             {"superTier", super},
             {"badgeStyle", textOf(member(tier, "style"))},
             {"tags", benefitTags(super)}});
    }
    _tierRows->setRows(tierRows);

    QList<QVariantMap> planRows;
    const Json plans = selectedPlans();
    // Taken from selectedPlan() rather than _selectedDays: if the chosen duration is not among the
    // plans, the first plan is marked, the same one the bar takes its price from.
    const long long selectedDays = payments::boostWhole(member(selectedPlan(), "days"));
    for (const Json& plan : plans) {
        const payments::BoostPlanMetrics m = payments::boostPlanMetrics(plan, plans);
        QStringList tag;
        if (!m.discountLabel.isEmpty()) {
            tag << m.discountLabel;
        }
        if (!m.badge.isEmpty()) {
            tag << m.badge;
        }
        // A saving below 1 shows the daily price alone; a saving of 20 adds the "省" part after it.
        // The struck list price further down follows its own test, any saving above 0.
        const QString daily =
            m.saving < 1
                ? QStringLiteral("日均 ") + payments::boostNumber(m.perDay) + QStringLiteral(" 金币/天")
                : QStringLiteral("日均 ") + payments::boostNumber(m.perDay) + QStringLiteral(" 币 · 省 ") +
                      payments::boostNumber(m.saving);
        planRows.push_back({{"days", int(m.days)},
                            {"title", QString::number(m.days) + QStringLiteral(" 天")},
                            {"tag", tag.join(QStringLiteral(" · "))},
                            {"price", payments::boostNumber(m.coins) + kCoinUnit},
                            {"listPrice", m.saving > 0 ? payments::boostNumber(m.listPrice) : QString()},
                            {"daily", daily},
                            {"selected", m.days == selectedDays},
                            {"highlight", m.highlight}});
    }
    _planRows->setRows(planRows);

    QList<QVariantMap> orderRows;
    // The conditional yields a temporary, which the const reference keeps alive to the end of the
    // function. Before the first load it is null and the order list becomes empty.
    const Json& orders = _state ? member(*_state, "orders") : Json();
    if (orders.is_array()) {
        for (const Json& order : orders) {
            orderRows.push_back(
                {{"orderId", textOf(member(order, "id"))},
                 {"title", textOf(member(order, "tierName")) + QStringLiteral(" · ") +
                               textOf(member(order, "days")) + QStringLiteral("天 · ") +
                               payments::boostCoins(member(order, "coins")) + QStringLiteral("金币")},
                 {"status", orderStatus(textOf(member(order, "effectiveStatus")))},
                 {"times", QStringLiteral("购买 ") + payments::boostTime(member(order, "createdAt")) +
                               QStringLiteral(" · 到期 ") + payments::boostTime(member(order, "expiresAt"))},
                 {"idLine", QStringLiteral("订单 ") + textOf(member(order, "id"))}});
        }
    }
    _orderRows->setRows(orderRows);
}

qreal PostBoostPageState::planWidth(int index, qreal available) const {
    // Whole pixels, so that rounding never pushes the last card of a row onto the next.
    if (available >= 720) {
        // At 720 each card is (720 - 24) / 3 = 232 wide, and three cards plus 24 fill the row
        // exactly. At 730 the result 235.33 is cut to 235.
        return std::floor((available - 24) / 3);
    }
    // At 375 two cards get floor(363 / 2) = 181 each, which with the 12 between them makes 374.
    return planLarge(index, available) ? available : std::floor((available - 12) / 2);
}

bool PostBoostPageState::planLarge(int index, qreal available) const {
    // The count comes from the row model, so it is right only after _rebuildRows(). With five
    // plans index 4 spans the row, with four none does, and a single plan spans it too.
    const int count = _planRows->count();
    return available < 720 && count % 2 == 1 && index == count - 1;
}

QString PostBoostPageState::retryText() const {
    return _errorText.isEmpty() ? QStringLiteral("点击重试") : _errorText;
}

QString PostBoostPageState::balanceText() const {
    return payments::boostCoins(_state ? member(*_state, "balance") : Json()) + kCoinUnit;
}

QString PostBoostPageState::authorName() const {
    return _post.displayName();
}

QString PostBoostPageState::postText() const {
    return _post.displayedPost().body();
}

QString PostBoostPageState::durationChip() const {
    return payments::boostDurationChip(selectedPlans());
}

bool PostBoostPageState::hasActive() const {
    return _state && member(*_state, "active").is_object();
}

bool PostBoostPageState::activeSuper() const {
    // The running boost holds its tier as an id, not as a tier object, so there is no style to
    // test here.
    return hasActive() && textOf(member(member(*_state, "active"), "tier")) == u"super";
}

QString PostBoostPageState::activeLine() const {
    if (!hasActive()) {
        return {};
    }
    // A running tier that the server no longer lists appears as a dash.
    return QStringLiteral("当前生效：") + tierName(textOf(member(member(*_state, "active"), "tier")));
}

QString PostBoostPageState::activeDetail() const {
    if (!hasActive()) {
        return {};
    }
    const Json& active = member(*_state, "active");
    // A paused boost gets no countdown, in line with refreshTick(), which does not reload it at
    // its expiry.
    if (!member(active, "pausedAt").is_null()) {
        return QStringLiteral("加热已暂停，恢复后继续计算剩余时长");
    }
    const Json& expiry = member(active, "expiresAt");
    // Computed from the clock at each read; the changed() of refreshTick() makes the view ask
    // again, so the figure moves about once a minute.
    return QStringLiteral("剩余时间：") + payments::boostRemaining(expiry, _services.clock->now()) +
           QStringLiteral(" · 当前到期：") + payments::boostTime(expiry);
}

QString PostBoostPageState::quoteCoins() const {
    // The dash stands while a quote is under way and after it failed, since _getQuote() clears the
    // old one before asking.
    return _quote ? payments::boostCoins(member(*_quote, "coins")) + kCoinUnit : kDash;
}

QString PostBoostPageState::quoteBalance() const {
    return _quote ? payments::boostCoins(member(*_quote, "remainingBalance")) + kCoinUnit : kDash;
}

QString PostBoostPageState::quoteExpiry() const {
    return _quote ? payments::boostTime(member(*_quote, "expiresAt")) : kDash;
}

QString PostBoostPageState::ruleText() const {
    const Json& maxDays = _state ? member(*_state, "maxDays") : Json();
    // Any policy other than remaining_time, and a state not loaded yet, gives the stricter
    // sentence that allows only renewal of the same tier.
    const bool keepsRemaining = _state && textOf(member(*_state, "upgradePolicy")) == u"remaining_time";
    return QStringLiteral("同档续购自动叠加，最长 ") + textOf(maxDays) + QStringLiteral(" 天。") +
           (keepsRemaining ? QStringLiteral("升级超级推荐保留原剩余时长；有效期内不支持降级。")
                           : QStringLiteral("有效期内只支持同档续购。"));
}

bool PostBoostPageState::barShown() const {
    return !_loading && boostOpen();
}

bool PostBoostPageState::shortOfCoins() const {
    // Needs an explicit false: without a quote, or with a null canPay, coins do not count as
    // short. A pending order is excluded because its retry does not depend on a new quote.
    return !pending() && _quote && member(*_quote, "canPay") == Json(false);
}

QString PostBoostPageState::barPrice() const {
    // The quote's price goes before the plan's: a quote of 90 for a plan listed at 100 shows 90.
    // The plan's price fills in while the quote is missing.
    if (_quote && !member(*_quote, "coins").is_null()) {
        return payments::boostCoins(member(*_quote, "coins")) + kCoinUnit;
    }
    const Json plan = selectedPlan();
    if (plan.is_object()) {
        return payments::boostNumber(payments::boostWhole(member(plan, "coins"))) + kCoinUnit;
    }
    return kDash + kCoinUnit;
}

QString PostBoostPageState::barSaving() const {
    const Json plan = selectedPlan();
    if (!plan.is_object()) {
        return {};
    }
    const payments::BoostPlanMetrics m = payments::boostPlanMetrics(plan, selectedPlans());
    return m.saving > 0 ? QStringLiteral("省 ") + payments::boostNumber(m.saving) : QString();
}

QString PostBoostPageState::barDetail() const {
    if (shortOfCoins()) {
        // _state can be read unchecked: shortOfCoins() needs a quote, _getQuote() asks for one
        // only with a loaded state, and _state is never cleared afterwards.
        return QStringLiteral("当前余额 ") + payments::boostCoins(member(*_state, "balance")) +
               QStringLiteral(" 金币，余额不足");
    }
    if (_quote && !member(*_quote, "expiresAt").is_null()) {
        return QStringLiteral("预计到期 ") + payments::boostTime(member(*_quote, "expiresAt"));
    }
    return QStringLiteral("多日方案更优惠 · 续购自动叠加");
}

QString PostBoostPageState::buttonText() const {
    // The order of the tests matters: paying comes before pending, because both hold while a
    // purchase is being sent, and the retry text must not appear then.
    if (_paying) {
        return {};
    }
    if (pending()) {
        return QStringLiteral("重试确认订单");
    }
    if (shortOfCoins()) {
        return serverBacked() ? QStringLiteral("去充值金币") : QStringLiteral("金币余额不足");
    }
    return QStringLiteral("确认加热");
}

bool PostBoostPageState::buttonEnabled() const {
    if (_paying) {
        return false;
    }
    // Three cases enable the button, matching the ways through pay(): a retry, a purchase the
    // quote allows, and the step to the recharge page. With short coins and no server-backed
    // repository it stays disabled.
    return pending() || (_quote && isTrue(member(*_quote, "canPay"))) || (shortOfCoins() && serverBacked());
}

QString PostBoostPageState::confirmPlan() const {
    return tierName(_selectedTier) + QStringLiteral(" · ") + QString::number(_selectedDays.value_or(0)) +
           QStringLiteral(" 天");
}

QString PostBoostPageState::confirmDiscount() const {
    const Json plan = selectedPlan();
    if (!plan.is_object()) {
        return {};
    }
    // The discount is measured against all plans of the selected tier, as in the plan rows, so the
    // sheet and the grid show the same saving.
    const payments::BoostPlanMetrics m = payments::boostPlanMetrics(plan, selectedPlans());
    if (m.discountLabel.isEmpty()) {
        return {};
    }
    return m.discountLabel + QStringLiteral(" · 省 ") + payments::boostNumber(m.saving) +
           QStringLiteral(" 币");
}

QStringList PostBoostPageState::confirmLines() const {
    // These figures come from the quote, not from the plan. Without a quote the null value takes
    // its place, so the three lines are still built.
    const Json quote = _quote.value_or(Json());
    return {
        QStringLiteral("本次消耗：") + payments::boostCoins(member(quote, "coins")) + kCoinUnit,
        QStringLiteral("支付后余额：") + payments::boostCoins(member(quote, "remainingBalance")) + kCoinUnit,
        QStringLiteral("预计到期：") + payments::boostTime(member(quote, "expiresAt"))};
}

QString PostBoostPageState::confirmUpgrade() const {
    // The upgrade sentence needs an explicit true from the quote; otherwise the text is empty.
    return _quote && isTrue(member(*_quote, "upgrade"))
               ? QStringLiteral("本次升级将保留原剩余时长，并立即使用超级推荐样式。")
               : QString();
}

QString PostBoostPageState::confirmButton() const {
    return QStringLiteral("确认支付 ") + payments::boostCoins(member(_quote.value_or(Json()), "coins")) +
           kCoinUnit;
}

}  // namespace corvena::ui
