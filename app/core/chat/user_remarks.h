#pragma once

#include <QObject>
#include <QString>
#include <map>
#include <optional>
#include <string>

namespace corvena {
class PreferencesStore;
}

namespace corvena::chat {

// The private names the user gave contacts, mirrored from the server so they
// show at once and offline. Kept as one JSON object text (user id to remark)
// in the preferences. Remarks are stored trimmed and never blank.
class UserRemarks : public QObject {
    Q_OBJECT

public:
    using Map = std::map<QString, QString>;

    // Followed by the account's cache namespace.
    static constexpr const char* kAccountKeyPrefix = "ruvex_private_remarks_v1:";
    static constexpr const char* kSaveFailed = "备注缓存保存失败";

    // Unreadable stored text gives no remarks. The preferences must outlive
    // this object.
    UserRemarks(PreferencesStore& preferences, std::string storageKey, QObject* parent = nullptr);

    std::optional<QString> operator[](const QString& userId) const;
    const Map& remarks() const { return _remarks; }

    // A blank remark removes the user's remark. Notifies and writes every
    // time; a failed write throws StateException(kSaveFailed) and the new
    // remark stays in memory.
    void set(const QString& userId, const QString& remark);
    // Replaces every remark (trimmed, blank ones left out). A map equal to
    // the current one neither notifies nor writes.
    void replace(const Map& remarks);

signals:
    void changed();

private:
    void _persist();

    PreferencesStore& _preferences;
    std::string _storageKey;
    Map _remarks;
};

}  // namespace corvena::chat
