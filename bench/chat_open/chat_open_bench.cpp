// Opening a chat of 10,000 held messages, offscreen: the app's chat page,
// made once and reused from chat to chat as the shells do, from the choice
// of the chat to its first drawn frame, against a plain ListView made afresh
// whose model holds the same messages (text and time) in the same span. One
// engine, window and shell serve the whole run, as in the app; the two
// openings alternate, and the medians are compared. The page's own first
// making is printed beside them.
//
//   bench_chat_open [openings of each, default 7] [messages, default 10000]
#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/repository/social_scope.h"
#include "core/session/theme_controller.h"
#include "core/storage/preferences_store.h"
#include "repository/probe_repository.h"
#include "support/median.h"
#include "support/plain_message_list.h"
#include "ui/kit/theme_tokens.h"
#include "ui/shell/app_shell_state.h"

namespace {

using namespace corvena;
using corvena::bench::median;

const QDateTime kNow = QDateTime::fromString(QStringLiteral("2026-03-12T15:00:00Z"), Qt::ISODate);

// One group chat with `count` messages, two minutes apart, from three people
// in turns of a few messages, some with replies.
class HeldChat final : public corvena::testing::ProbeRepository {
public:
    explicit HeldChat(int count) {
        model::ChatPreview::Fields chat;
        chat.kind = QStringLiteral("group");
        for (const QString& id : {QStringLiteral("g1"), QStringLiteral("g2")}) {
            chat.id = id;
            chat.title = QStringLiteral("长会话 ") + id;
            _chats.append(model::ChatPreview(chat));
        }
        const QStringList people = {QStringLiteral("me"), QStringLiteral("u-lin"), QStringLiteral("u-zhou")};
        for (int i = 0; i < count; ++i) {
            model::Message::Fields fields;
            fields.id = QStringLiteral("m%1").arg(i);
            const QString sender = people[(i / 3) % 3];
            fields.sender = model::MessageSender{sender, sender, sender, std::nullopt};
            fields.isMine = sender == u"me";
            fields.createdAt = kNow.addSecs(-120LL * (count - i)).toString(Qt::ISODate);
            fields.sequence = BigInt(i + 1);
            fields.text = i % 7 == 0
                              ? QStringLiteral("第 %1 条：周六早上七点地铁站集合，记得带水和午饭。").arg(i)
                              : QStringLiteral("消息 %1").arg(i);
            if (i % 11 == 5) {
                fields.reply = model::MessageReply(
                    model::MessageReply::Fields{QStringLiteral("m%1").arg(i - 1), sender, sender,
                                                QStringLiteral("上一条消息"), std::nullopt});
            }
            _messages.append(model::Message(fields));
            // The second chat holds the same conversation under its own ids.
            fields.id = QStringLiteral("n%1").arg(i);
            if (fields.reply) {
                fields.reply = model::MessageReply(
                    model::MessageReply::Fields{QStringLiteral("n%1").arg(i - 1), sender, sender,
                                                QStringLiteral("上一条消息"), std::nullopt});
            }
            _otherMessages.append(model::Message(std::move(fields)));
        }
    }

    std::optional<QString> accountId() const override { return QStringLiteral("me"); }
    QList<model::ChatPreview> chats() const override { return _chats; }
    QList<model::Message> messagesFor(const QString& chatId) const override {
        return chatId == u"g2" ? _otherMessages : _messages;
    }
    bool canWriteChat(const QString&) const override { return true; }

private:
    QList<model::ChatPreview> _chats;
    QList<model::Message> _messages;
    QList<model::Message> _otherMessages;
};

// The reference's model: each message's text, time and side, newest first.
class PlainMessages final : public QAbstractListModel {
public:
    explicit PlainMessages(QList<model::Message> messages) : _messages(std::move(messages)) {}
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(_messages.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        const model::Message& message = _messages.at(_messages.size() - 1 - index.row());
        switch (role) {
            case Qt::UserRole:
                return message.text();
            case Qt::UserRole + 1:
                return message.createdAt().value_or(QString());
            default:
                return message.isMine();
        }
    }
    QHash<int, QByteArray> roleNames() const override {
        return {{Qt::UserRole, "text"}, {Qt::UserRole + 1, "time"}, {Qt::UserRole + 2, "mine"}};
    }

private:
    QList<model::Message> _messages;
};

struct Stage {
    QQuickWindow window;
    int frames = 0;
    Stage() {
        window.resize(760, 720);
        QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [this] { ++frames; });
        window.show();
    }
    void nextFrame() {
        const int seen = frames;
        QEventLoop loop;
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
        guard.start(5000);
        window.update();
        if (frames == seen) {
            loop.exec();
        }
    }
    // Creates the item, shows it to its first frame; returns the milliseconds that took.
    double open(QQmlComponent& component, const QVariantMap& properties, QObject* keep = nullptr) {
        QElapsedTimer clock;
        clock.start();
        QObject* object = component.beginCreate(component.engine()->rootContext());
        component.setInitialProperties(object, properties);
        auto* item = qobject_cast<QQuickItem*>(object);
        item->setParentItem(window.contentItem());
        component.completeCreate();
        item->setSize(window.size());
        nextFrame();
        const double spent = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        delete item;
        delete keep;
        QCoreApplication::processEvents();
        nextFrame();
        return spent;
    }
};

// The page made once and shown to its first frame; returns the milliseconds that took.
double make(Stage& stage, QQmlComponent& component, const QVariantMap& properties, QQuickItem*& made) {
    QElapsedTimer clock;
    clock.start();
    QObject* object = component.beginCreate(component.engine()->rootContext());
    component.setInitialProperties(object, properties);
    made = qobject_cast<QQuickItem*>(object);
    made->setParentItem(stage.window.contentItem());
    component.completeCreate();
    made->setSize(stage.window.size());
    stage.nextFrame();
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

// Another chat chosen on the made page, to its first frame.
double reopen(Stage& stage, ui::AppShellState& shell, QQuickItem* page, const QString& chatId) {
    QElapsedTimer clock;
    clock.start();
    shell.selectChatById(chatId);
    page->setProperty("chatId", chatId);
    stage.nextFrame();
    const double spent = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    // Its pictures and caches go as they go when the chat is left, outside the figure.
    QCoreApplication::processEvents();
    stage.nextFrame();
    return spent;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    const int openings = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10000;

    QTemporaryDir folder;
    HeldChat repository(count);
    repository::SocialScope scope(&repository);
    PreferencesStore preferences(folder.filePath(QStringLiteral("p.json")));
    session::ThemeController theme(preferences);
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    ui::ThemeTokens::install(engine, &theme);
    ui::AppShellServices services;
    services.scope = &scope;
    ui::AppShellState shell(std::move(services));
    shell.selectChatById(QStringLiteral("g1"));
    Stage stage;

    QQmlComponent page(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Corvena/Ui/chat/ChatPage.qml")));
    QQmlComponent plain(&engine);
    plain.setData(corvena::bench::kPlainMessageList, QUrl(QStringLiteral("bench:/PlainList.qml")));
    if (page.isError() || plain.isError()) {
        std::fprintf(stderr, "%s%s\n", qPrintable(page.errorString()), qPrintable(plain.errorString()));
        return 1;
    }
    const QVariantMap pageProperties{{QStringLiteral("shell"), QVariant::fromValue(&shell)},
                                     {QStringLiteral("chatId"), QStringLiteral("g1")}};
    // The page's first making is a figure of its own; the plain list is then opened once,
    // uncounted: the engine compiles and caches its types once, as the app does.
    QQuickItem* made = nullptr;
    const double makeMs = make(stage, page, pageProperties, made);
    std::unique_ptr<QQuickItem> kept(made);
    {
        auto* messages = new PlainMessages(repository.messagesFor(QStringLiteral("g1")));
        stage.open(plain, {{QStringLiteral("messages"), QVariant::fromValue(messages)}}, messages);
    }

    std::vector<double> pageTimes;
    std::vector<double> plainTimes;
    for (int n = 0; n < openings; ++n) {
        pageTimes.push_back(
            reopen(stage, shell, made, n % 2 == 0 ? QStringLiteral("g2") : QStringLiteral("g1")));
        QElapsedTimer clock;
        clock.start();
        auto* messages = new PlainMessages(repository.messagesFor(QStringLiteral("g1")));
        const double modelMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        plainTimes.push_back(
            modelMs +
            stage.open(plain, {{QStringLiteral("messages"), QVariant::fromValue(messages)}}, messages));
    }
    const double pageMs = median(pageTimes);
    const double plainMs = median(plainTimes);
    std::printf("opening a chat of %d messages to its first frame, median of %d\n", count, openings);
    std::printf("chat page:  %8.1f ms (%.2f us per message), on the page made once\n", pageMs,
                pageMs * 1000 / count);
    std::printf("plain list: %8.1f ms (%.2f us per message)\n", plainMs, plainMs * 1000 / count);
    std::printf("ratio chat page/plain list: %.2f (goal at most 2)\n", pageMs / plainMs);
    std::printf("the page's first making, with its first chat: %.1f ms\n", makeMs);
    return 0;
}
