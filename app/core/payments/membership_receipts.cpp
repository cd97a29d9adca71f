/*
 * Stores each user's pending and acknowledged order ids as two separate JSON lists in the
 * preferences. Reading is strict and throws on malformed data, while writing trims both lists to
 * their limits and reports failure through its result.
 */
#include "core/payments/membership_receipts.h"

#include "core/base/errors.h"
#include "core/storage/preferences_store.h"

namespace corvena::payments {
namespace {

std::string keyOf(const char* prefix, const QString& userId) {
    return std::string(prefix) + userId.toStdString();
}

std::vector<QString> readList(const PreferencesStore& preferences, const std::string& key) {
    const auto value = preferences.value(key);
    std::vector<QString> ids;
    if (!value) {
        return ids;
    }
    if (!value->is_array()) {
        throw StorageException("Stored receipts are not a list");
    }
    for (const auto& id : *value) {
        // One entry that is not a text rejects the whole list; dropping it silently would let a
        // later write lose it for good.
        if (!id.is_string()) {
            throw StorageException("Stored receipts are not a list");
        }
        ids.push_back(QString::fromStdString(id.get<std::string>()));
    }
    return ids;
}

json::Json newest(const std::vector<QString>& ids, std::size_t limit) {
    json::Json list = json::Json::array();
    // Starts far enough in to keep the last `limit` entries in their order: 25 ids with a limit of
    // 20 start at index 5. The size comparison comes first because the unsigned subtraction would
    // wrap on a short list.
    for (std::size_t index = ids.size() > limit ? ids.size() - limit : 0; index < ids.size(); ++index) {
        list.push_back(ids[index].toStdString());
    }
    return list;
}

}  // namespace

MembershipReceipts MembershipReceiptStore::read(const QString& userId) const {
    return {readList(_preferences, keyOf("membership.pending.", userId)),
            readList(_preferences, keyOf("membership.acknowledged.", userId))};
}

bool MembershipReceiptStore::write(const QString& userId, const MembershipReceipts& receipts) const {
    // The && stops after a failed first write, so the stored pending list is not changed unless
    // the acknowledged one was saved.
    return _preferences.set(keyOf("membership.acknowledged.", userId),
                            newest(receipts.acknowledged, kAcknowledgedLimit)) &&
           _preferences.set(keyOf("membership.pending.", userId), newest(receipts.pending, kPendingLimit));
}

}  // namespace corvena::payments
