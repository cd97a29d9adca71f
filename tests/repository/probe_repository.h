/*
 * Supplies a stub repository, a signal counter and an event-loop helper for tests of repository
 * behaviour. A test fills the public fields first and then calls through the interface:
 * searchUsers and downloadAttachment forward to the stored callables, the account getters return
 * the stored optionals, and the remaining overrides give fixed or empty answers or finish at once.
 * SignalCounter watches a sender, and drainEvents lets queued deliveries arrive before its count
 * is read.
 */
#pragma once

#include <QCoreApplication>
#include <QObject>
#include <functional>

#include "core/repository/social_repository.h"

namespace corvena::testing {

// The smallest repository: every member the interface leaves open answers
// nothing, and the protected notification helpers are reachable.
class ProbeRepository : public repository::SocialRepository {
public:
    using SocialRepository::_notify;
    using SocialRepository::_raiseChatListVersion;
    using SocialRepository::_raisePlazaVersion;
    using SocialRepository::notifyListeners;

    std::optional<QString> ownId;
    std::optional<QString> ownHandle;
    // Needs a target before searchUsers runs: calling an empty std::function throws
    // std::bad_function_call, which reaches whoever awaits the task.
    std::function<repository::DirectoryPage(const QString& query, const std::optional<QString>& cursor)>
        directory;
    int directoryRequests = 0;
    // Needs a target before downloadAttachment runs, for the same reason as directory.
    std::function<QByteArray()> download;

    std::optional<QString> accountId() const override { return ownId; }
    std::optional<QString> accountHandle() const override { return ownHandle; }
    bool isLocalMode() const override { return false; }
    QCoro::Task<repository::DirectoryPage> searchUsers(QString query,
                                                       std::optional<QString> cursor) override {
        // Counted before the callable runs, so a lookup that throws still counts as a request.
        ++directoryRequests;
        co_return directory(query, cursor);
    }
    QCoro::Task<QByteArray> downloadAttachment(model::MessageAttachment) override { co_return download(); }

    QList<model::ChatPreview> chats() const override { return {}; }
    QList<model::GroupSummary> groups() const override { return {}; }
    QList<model::FeedPost> posts() const override { return {}; }
    void openChat(const QString&) override {}
    QList<model::Message> messagesFor(const QString&) const override { return {}; }
    QCoro::Task<void> sendLocal(QString, QString, std::optional<QString>) override { co_return; }
    QCoro::Task<void> deleteLocalMessage(QString, model::Message) override { co_return; }
    QString draftFor(const QString&) const override { return {}; }
    void setDraft(const QString&, const QString&) override {}
    QCoro::Task<std::vector<repository::AttachmentDraft>> postDraftImages() override {
        co_return std::vector<repository::AttachmentDraft>{};
    }
    QCoro::Task<void> setPostDraftImages(std::vector<repository::AttachmentDraft>) override { co_return; }
    QCoro::Task<void> clearPostDraftImages() override { co_return; }
    QCoro::Task<void> flush() override { co_return; }
    void toggleLike(const QString&) override {}

protected:
    // An outbox kept in these preferences, for chats that are never encrypted.
    void useLocalOutbox(PreferencesStore& preferences) {
        repository::TextOutboxEnvironment environment;
        // Only the address is stored, so the preferences must outlive the outbox's use of them.
        environment.preferences = &preferences;
        environment.keySuffix = QStringLiteral("local");
        environment.isEncryptedChat = [](const QString&) { return false; };
        configureOutbox(std::move(environment));
    }
};

// Counts the signals of one object until destroyed.
class SignalCounter : public QObject {
public:
    template <typename Sender, typename Signal>
    SignalCounter(Sender* sender, Signal signal) {
        // The counter is the context object of the connection, so destroying it disconnects the
        // lambda before its captured pointer can dangle.
        connect(sender, signal, this, [this] { ++count; });
    }
    int count = 0;
};

// Runs everything already queued on the event loop.
inline void drainEvents() {
    // Does not wait: a timer or network reply that is not due yet stays pending.
    QCoreApplication::processEvents();
}

}  // namespace corvena::testing
