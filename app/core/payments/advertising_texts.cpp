/*
 * Turns advertising data and failures into the Chinese texts a user reads. A campaign's JSON goes
 * through fromJson, which prefers a ready label in the data, else derives one from the state code,
 * and formats budget and spending under one shared billing flag. Absent members end in fallback or
 * empty texts, because they are read through member, memberText and valueText. Failures take a
 * separate path: a captured exception is rethrown and matched by its type.
 */
#include "core/payments/advertising_texts.h"

#include <boost/core/demangle.hpp>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <typeinfo>

#include "core/api/api_exceptions.h"
#include "core/base/errors.h"
#include "core/payments/wallet_texts.h"

namespace corvena::payments {

QString advertisingStatusLabel(const Json& value) {
    static const std::pair<const char*, const char*> kLabels[] = {
        {"pending", "待付款"},    {"paid", "已付款"},         {"cancelled", "已取消"}, {"expired", "已过期"},
        {"active", "投放中"},     {"paused", "已暂停"},       {"stopped", "已结束"},   {"draft", "待投放"},
        {"approved", "审核通过"}, {"rejected", "审核未通过"},
    };
    // A null or missing state becomes the empty text, matches no row and so gets the final
    // fallback.
    const QString code = valueText(value);
    for (const auto& [state, label] : kLabels) {
        if (code == QLatin1String(state)) {
            return QString::fromUtf8(label);
        }
    }
    return QStringLiteral("待确认");
}

QString advertisingMoney(const Json& units, const Json& coinBilling) {
    // The type is tested first because get<bool>() throws on a value that is no boolean; a missing
    // flag therefore means yuan. The same 1500000 units are 1.5 coins here but 15 yuan below.
    if (coinBilling.is_boolean() && coinBilling.get<bool>()) {
        return walletNumber(units, {.precision = 6, .scale = 1000000}) + QStringLiteral(" 金币");
    }
    return walletNumber(units, {.precision = 5, .scale = 100000}) + QStringLiteral(" 元");
}

QString advertisingFailure(const std::exception_ptr& error) {
    try {
        // The pointer must not be null. The first matching handler wins, so the std::exception
        // handler has to stay below the specific ones, or it would take invalid_argument and JSON
        // errors before them.
        std::rethrow_exception(error);
    } catch (const api::ApiException& e) {
        return e.message() + QStringLiteral("（HTTP ") + QString::number(e.statusCode()) +
               QStringLiteral("）");
    } catch (const api::ApiTransportException&) {
        return QStringLiteral("网络请求未完成，请使用原订单重试");
    } catch (const PlatformException& e) {
        // what() is "code: message", or the code alone without a message.
        const std::string what = e.what();
        // "E7: busy" with the code "E7" gives "busy（E7）"; a bare "E7" lacks the prefix and gives
        // "系统服务异常（E7）".
        const std::string prefix = e.code() + ": ";
        const QString message =
            what.rfind(prefix, 0) == 0 ? QString::fromStdString(what.substr(prefix.size())) : QString();
        return (message.isEmpty() ? QStringLiteral("系统服务异常") : message) + QStringLiteral("（") +
               QString::fromStdString(e.code()) + QStringLiteral("）");
    } catch (const StateException& e) {
        return QString::fromUtf8(e.what());
    } catch (const std::invalid_argument& e) {
        const QString message = QString::fromUtf8(e.what());
        return message.isEmpty() ? QStringLiteral("输入参数无效") : message;
    } catch (const FormatException&) {
        return QStringLiteral("服务器返回的数据格式不正确，请重试");
    } catch (const TypeException&) {
        return QStringLiteral("服务器返回的数据格式不正确，请重试");
    } catch (const nlohmann::json::exception&) {
        return QStringLiteral("服务器返回的数据格式不正确，请重试");
    } catch (const std::exception& e) {
        // typeid on the reference yields the dynamic type, so the text names the concrete
        // exception class.
        return QStringLiteral("操作失败（") +
               QString::fromStdString(boost::core::demangle(typeid(e).name())) + QStringLiteral("），请重试");
    } catch (...) {
        return QStringLiteral("操作失败（unknown），请重试");
    }
}

AdvertisingCampaign AdvertisingCampaign::fromJson(const Json& campaign) {
    AdvertisingCampaign result;
    result.id = memberText(campaign, "id").value_or(QString());
    result.title = memberText(campaign, "title").value_or(QStringLiteral("广告计划"));
    const auto label = memberText(campaign, "statusLabel");
    // An empty label counts as missing, unlike an empty title, which is kept as it stands.
    result.stateLabel =
        label && !label->isEmpty() ? *label : advertisingStatusLabel(member(campaign, "state"));
    // This depends on the review, not on the state; a missing reviewStatus compares unequal and
    // leaves it false.
    result.canResume = memberText(campaign, "reviewStatus") == QStringLiteral("approved");
    const Json& billing = member(campaign, "coinBilling");
    result.budget = advertisingMoney(member(campaign, "budgetUnits"), billing);
    result.spent = advertisingMoney(member(campaign, "spentUnits"), billing);
    return result;
}

}  // namespace corvena::payments
