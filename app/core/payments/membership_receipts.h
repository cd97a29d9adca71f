#pragma once

#include <QString>
#include <vector>

namespace corvena {
class PreferencesStore;
}

namespace corvena::payments {

// The orders a signed-in user may still pay and those whose success was shown, in the
// order they were added.
struct MembershipReceipts {
    std::vector<QString> pending;
    std::vector<QString> acknowledged;
};

// The receipts of each user in the preferences, under "membership.pending." and
// "membership.acknowledged." followed by the user id. Only the newest entries are kept,
// so the lists stay small however many orders an account makes.
class MembershipReceiptStore {
public:
    static constexpr std::size_t kPendingLimit = 20;
    static constexpr std::size_t kAcknowledgedLimit = 100;

    explicit MembershipReceiptStore(PreferencesStore& preferences) : _preferences(preferences) {}

    // A missing list reads as empty; a stored value that is not a list of texts throws
    // StorageException, so that the caller leaves what is stored alone.
    MembershipReceipts read(const QString& userId) const;
    // Writes the acknowledged list, then the pending one; false when either write failed.
    bool write(const QString& userId, const MembershipReceipts& receipts) const;

private:
    PreferencesStore& _preferences;
};

}  // namespace corvena::payments
