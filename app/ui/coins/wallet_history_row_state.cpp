/*
 * Turns one ledger entry into display texts and a debit flag; a map goes through JSON text so that
 * both overloads share one derivation.
 */
#include "ui/coins/wallet_history_row_state.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "core/base/json_reader.h"
#include "core/payments/wallet_texts.h"

namespace corvena::ui {

void WalletHistoryRowState::setEntry(const QVariantMap& entry) {
    const QByteArray text = QJsonDocument(QJsonObject::fromVariantMap(entry)).toJson(QJsonDocument::Compact);
    // Text that fails to parse counts as an empty object, so the row is still refreshed.
    setEntry(json::tryParse(text.toStdString()).value_or(payments::Json::object()));
    _variant = entry;
}

void WalletHistoryRowState::setEntry(const payments::Json& entry) {
    _title = payments::rewardHistoryTitle(entry);
    _detail = payments::rewardHistoryDetail(entry);
    _amount = payments::rewardHistoryAmount(entry);
    _debit = payments::rewardHistoryIsDebit(entry);
    emit changed();
}

}  // namespace corvena::ui
