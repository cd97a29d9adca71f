#pragma once

#include <QHash>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <map>
#include <memory>

#include "core/base/clock.h"
#include "core/chat/chat_preferences.h"
#include "core/repository/social_repository.h"

namespace corvena {
class PreferencesStore;
}

namespace corvena::repository::local {

// The repository that needs no server: the signed-out app's demonstration
// chats, groups and posts, plus what the user does to them on this device
// (sent texts, drafts, opened chats, likes, published posts, deleted
// messages), kept in the preferences across restarts. A signed-in
// repository also keeps one, under its own key, for its drafts and small UI
// state. Members it does not override keep the interface's bodies.
class LocalSocialRepository final : public SocialRepository {
    Q_OBJECT

public:
    static constexpr const char* kDefaultStorageKey = "ruvex_local_social_v1";
    static constexpr const char* kUnreadableStore = "本地演示缓存无法读取，已使用初始演示数据。";
    static constexpr const char* kSaveFailed = "本地保存失败，当前内容仅保留在本次会话。";
    static constexpr const char* kReplyUnsupported = "本地预览不支持真实消息引用";
    static constexpr std::chrono::milliseconds kDraftSaveDelay{300};

    // Restores the stored state at once. The preferences must outlive the
    // repository.
    explicit LocalSocialRepository(PreferencesStore& preferences,
                                   QString storageKey = QString::fromLatin1(kDefaultStorageKey),
                                   std::shared_ptr<const Clock> clock = Clock::system(),
                                   QObject* parent = nullptr);
    ~LocalSocialRepository() override;

    const QString& storageKey() const { return _storageKey; }

    QList<model::ChatPreview> chats() const override;
    QList<model::GroupSummary> groups() const override;
    // Published posts, newest first, then the demo posts.
    QList<model::FeedPost> posts() const override;
    QList<model::Message> messagesFor(const QString& chatId) const override;
    void openChat(const QString& chatId) override;
    // A known chat is writable unless it is a channel.
    bool canWriteChat(const QString& chatId) const override;
    QCoro::Task<void> sendLocal(QString chatId, QString text,
                                std::optional<QString> replyToMessageId = std::nullopt) override;
    // A text post lands on this device only; pictures are refused.
    QCoro::Task<void> publishPost(QString body, std::vector<AttachmentDraft> images, QString replyPolicy,
                                  QString visibility, PublishPostOptions options = {}) override;
    // Publishes a text post on this device only.
    QCoro::Task<void> publishLocal(QString body);
    bool isLiked(const QString& postId) const override;
    void toggleLike(const QString& postId) override;
    // Stored 300 ms after the last change; no notification.
    void setDraft(const QString& key, const QString& text) override;
    QString draftFor(const QString& key) const override;
    // Hides the message on this device; the demo data stays as it is.
    QCoro::Task<void> deleteLocalMessage(QString chatId, model::Message message) override;
    QCoro::Task<std::vector<AttachmentDraft>> postDraftImages() override;
    QCoro::Task<void> setPostDraftImages(std::vector<AttachmentDraft> drafts) override;
    QCoro::Task<void> clearPostDraftImages() override;
    QCoro::Task<void> flush() override;
    std::optional<QString> localPersistenceError() const override;

protected:
    void disposeOwnState() override;

private:
    void _restore();
    void _persist();
    chat::ChatPreferences& _localMessages() const;
    model::FeedPost localPost(const QString& id, const QString& body, const QString& timeLabel) const;
    bool isKnownChat(const QString& chatId) const;

    PreferencesStore& _preferences;
    QString _storageKey;
    std::shared_ptr<const Clock> _clock;

    std::map<QString, QList<model::Message>> _sent;
    std::map<QString, QString> _drafts;
    QStringList _opened;
    QStringList _favorites;
    QStringList _liked;
    std::map<QString, QStringList> _comments;
    QList<model::FeedPost> _published;
    QTimer _draftTimer;
    std::optional<QString> _lastSaveError;
    mutable std::unique_ptr<chat::ChatPreferences> _localMessageChoices;
    // Kept in memory only until the post media draft store is available.
    std::vector<AttachmentDraft> _postDraftImages;
};

}  // namespace corvena::repository::local
