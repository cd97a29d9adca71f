// The chat page drawn offscreen against a repository of a hiking group's
// timeline: what the chat page view tests share.
#pragma once

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <algorithm>
#include <functional>
#include <limits>

#include "core/repository/social_scope.h"
#include "core/session/theme_controller.h"
#include "core/storage/preferences_store.h"
#include "repository/probe_repository.h"
#include "support/gate.h"
#include "support/qml_view_harness.h"
#include "support/sanitizers.h"
#include "support/theme_screens.h"
#include "ui/chat/album_geometry.h"
#include "ui/chat/chat_page_controller.h"
#include "ui/chat/composer/chat_composer_controller.h"
#include "ui/chat/composer/chat_composer_region.h"
#include "ui/chat/forward_bundle_controller.h"
#include "ui/kit/theme_tokens.h"
#include "ui/shell/app_shell_state.h"

namespace corvena::ui::chat_page_view_testing {

using model::ChatPreview;
using model::Message;
using session::AppearanceMode;
using testing::QmlViewHarness;

// The one "now" of these tests: the clock starts here and message() counts its ages back from it,
// so day separators and the recall window do not depend on the day the tests run.
inline const QDateTime kNow = QDateTime::fromString(QStringLiteral("2026-03-12T15:00:00Z"), Qt::ISODate);

// Tests fill the public fields and the overrides answer from them. Writing to a field tells
// nobody: add() and recallMessage() notify the listeners themselves, while a test that edits
// `messages` under an open page has to call notifyListeners() afterwards.
class TimelineRepository final : public testing::ProbeRepository {
public:
    QList<ChatPreview> list;
    QList<Message> messages;
    QList<model::GroupSummary> groupList;
    std::vector<repository::GroupPinnedMessage> pins;
    bool actions = false;  // replies and recall, as the server offers them
    mutable int chatsRead = 0;
    QList<ChatPreview> chats() const override {
        ++chatsRead;
        return list;
    }
    QList<model::GroupSummary> groups() const override { return groupList; }
    bool supportsReplies() const override { return actions; }
    bool supportsRecall() const override { return actions; }
    // The chat id is ignored, so these pins stand for whichever chat asks.
    std::vector<repository::GroupPinnedMessage> groupPinnedRecordsForChat(const QString&) const override {
        return pins;
    }
    QCoro::Task<repository::ProfilePage<Message>> searchMessages(QString, QString query,
                                                                 std::optional<QString>) override {
        repository::ProfilePage<Message> page;
        // A case-sensitive match over `messages` alone; chats kept in byChat are not searched.
        for (const Message& message : messages) {
            if (message.text().contains(query)) {
                page.items.push_back(message);
            }
        }
        // A next page is promised whatever was found, which is why two hits are shown as "2+" in
        // the search line.
        page.nextCursor = QStringLiteral("more");
        co_return page;
    }
    // Chats of their own; any other chat holds `messages`.
    QHash<QString, QList<Message>> byChat;
    QList<Message> messagesFor(const QString& chatId) const override {
        return byChat.value(chatId, messages);
    }
    bool canWriteChat(const QString&) const override { return true; }
    QHash<QString, QString> remarks;
    std::optional<QString> userRemark(const QString& userId) const override {
        return remarks.contains(userId) ? std::optional(remarks.value(userId)) : std::nullopt;
    }
    QHash<QString, QString> drafts;
    QString draftFor(const QString& chatId) const override { return drafts.value(chatId); }
    void setDraft(const QString& chatId, const QString& text) override { drafts.insert(chatId, text); }
    QCoro::Task<void> recallMessage(QString, QString messageId) override {
        for (Message& kept : messages) {
            if (kept.id() == messageId) {
                // The recalled message is built anew rather than edited: text, quote and
                // attachments are left out, while time and sequence are carried over so that the
                // row keeps its place. All reading from `kept` is done before it is overwritten.
                Message::Fields gone;
                gone.id = messageId;
                gone.isMine = kept.isMine();
                gone.redacted = true;
                gone.createdAt = kept.createdAt();
                gone.sequence = kept.sequence();
                gone.sender = kept.sender();
                kept = Message(std::move(gone));
            }
        }
        notifyListeners();
        co_return;
    }
    // Downloads of these attachments wait until their gate opens.
    QHash<QString, testing::Gate*> gates;
    QCoro::Task<QByteArray> downloadAttachment(model::MessageAttachment attachment) override {
        // value() gives null for an attachment without a gate, and its download goes straight on.
        // The gates belong to the test and must outlive the downloads waiting on them.
        if (testing::Gate* gate = gates.value(attachment.id())) {
            co_await gate->wait();
        }
        // download() is called after the wait, so a test can still swap the picture while the gate
        // is shut.
        co_return download();
    }
    void add(Message message) {
        messages.append(std::move(message));
        notifyListeners();
    }
    // The sticker catalogue; the stickers' bytes stay on their way until the gate opens.
    std::optional<api::Json> catalog;
    testing::Gate stickerBytesGate;
    QCoro::Task<api::Json> stickerCatalog(QString query) override {
        if (!catalog) {
            auto refused = ProbeRepository::stickerCatalog(std::move(query));
            co_return co_await std::move(refused);
        }
        co_return *catalog;
    }
    QCoro::Task<QByteArray> stickerBytes(api::Json) override {
        // One gate holds back all sticker requests together; once it opens they end with empty
        // bytes.
        co_await stickerBytesGate.wait();
        co_return QByteArray();
    }
};

inline ChatPreview groupChat() {
    ChatPreview::Fields fields;
    fields.id = QStringLiteral("g1");
    fields.title = QStringLiteral("周末徒步群");
    fields.kind = QStringLiteral("group");
    return ChatPreview(std::move(fields));
}

// The group of g1 with twenty members, the user in `role`.
inline model::GroupSummary hikingGroup(std::optional<QString> role = std::nullopt) {
    model::GroupSummary::Fields group{.chat = groupChat()};
    group.id = QStringLiteral("group-1");
    group.name = QStringLiteral("周末徒步群");
    group.isMember = true;
    group.myRole = std::move(role);
    group.memberCount = 20;
    return model::GroupSummary(std::move(group));
}

// `sender` serves as both id and handle, and "me" makes the message the user's own. The sequence
// follows the age: 26 hours back is 10000 - 1560 = 8440, 5 minutes back is 9995, so newer messages
// have the higher number. Two messages of the same minute would share one.
inline Message message(const QString& id, const QString& sender, const QString& name, const QString& text,
                       qint64 minutesAgo, bool redacted = false,
                       std::optional<model::MessageReply> quoted = std::nullopt) {
    Message::Fields fields;
    fields.id = id;
    fields.text = text;
    fields.createdAt = kNow.addSecs(-60 * minutesAgo).toString(Qt::ISODateWithMs);
    fields.sender = model::MessageSender{sender, sender, name, std::nullopt};
    fields.isMine = sender == u"me";
    fields.redacted = redacted;
    fields.sequence = BigInt(10'000 - minutesAgo);
    fields.reply = std::move(quoted);
    return Message(std::move(fields));
}

// The attachment id is the key of TimelineRepository::gates, so pictures that should load apart
// need ids of their own; those left at the default share one.
inline Message withPicture(Message base, const QString& attachmentId = QStringLiteral("a1")) {
    Message::Changes changes;
    changes.attachment = model::MessageAttachment(model::MessageAttachment::Fields{
        attachmentId, QStringLiteral("g1"), QStringLiteral("山顶.jpg"), QStringLiteral("image"),
        QStringLiteral("image/jpeg"), QString(), 2048, std::nullopt, std::nullopt, std::nullopt});
    return base.copyWith(changes);
}

// Nothing ties the quote to the timeline: `body` may be a shortened form of the quoted message's
// text.
inline model::MessageReply quote(const QString& to, const QString& name, const QString& body) {
    return model::MessageReply(model::MessageReply::Fields{to, QString(), name, body, std::nullopt});
}

// A picture of one colour, as PNG bytes.
inline QByteArray pictureBytes(QSize size, QColor colour) {
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

// A test fills `repository`, sets strictQml if it wants it, and then calls show(), which builds
// the shell and the page from that state.
class ChatPageViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // These match the "me" that message() takes for the user's own sender.
        repository.ownId = QStringLiteral("me");
        repository.ownHandle = QStringLiteral("me");
        repository.list = {groupChat()};
        // The picture's bytes, as the repository hands them out after verifying them.
        repository.download = [] { return pictureBytes(QSize(64, 48), QColor(0x4a, 0x7f, 0xb5)); };
    }

    void show(QSize size = QSize(760, 1080), const QString& chatId = QStringLiteral("g1")) {
        // show() may be called again for a fresh page. The old window goes first, since its page
        // holds a plain pointer to the shell that is replaced below.
        harness.reset();
        harness = std::make_unique<QmlViewHarness>(size);
        if (strictQml) {
            harness->failOnQmlWarnings();
        }
        // The tokens go in before load(), so that the page's bindings find them when they are
        // first evaluated.
        ThemeTokens::install(harness->engine(), &theme);
        AppShellServices services;
        services.scope = &scope;
        services.clock = clock;
        shell = std::make_unique<AppShellState>(std::move(services));
        shell->selectChatById(chatId);
        harness->load(QUrl(QStringLiteral("qrc:/qt/qml/Corvena/Ui/chat/ChatPage.qml")),
                      {{QStringLiteral("shell"), QVariant::fromValue(shell.get())},
                       {QStringLiteral("chatId"), chatId}});
        // A fixed pause for the first frames; content that arrives later is awaited by the tests
        // themselves.
        QTest::qWait(200);
    }
    // What the window shows once two frames in a row draw the same.
    QImage settledShot() {
        QImage last = harness->grab();
        // The result of the wait is dropped: a screen still moving when it gives up yields its
        // last frame, not a failure.
        harness->waitUntil([&] {
            harness->waitForFrame();
            const QImage next = harness->grab();
            const bool same = next == last;
            last = next;
            return same;
        });
        return last;
    }

    QQuickItem* item(const QString& name) { return harness->find(name); }
    // The screen in both themes, as "<name>-light" and "<name>-dark".
    void saveBothThemes(const QString& name) { testing::saveScreensInBothThemes(*harness, theme, name); }
    qreal windowY(QQuickItem* it) { return it->mapToScene(QPointF(0, 0)).y(); }

    // The order of the members matters: they are destroyed from the last to the first, so the
    // window goes before the shell, the shell before the scope, and the scope before the
    // repository it points to. In the same way the theme goes before its preferences.
    QTemporaryDir dir;
    PreferencesStore preferences{dir.filePath(QStringLiteral("prefs.json"))};
    session::ThemeController theme{preferences};
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(kNow);
    TimelineRepository repository;
    repository::SocialScope scope{&repository};
    std::unique_ptr<AppShellState> shell;
    std::unique_ptr<QmlViewHarness> harness;
    // Every QML warning fails the test.
    bool strictQml = false;
};

}  // namespace corvena::ui::chat_page_view_testing
