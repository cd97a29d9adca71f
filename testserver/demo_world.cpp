/*
 * Fills a test server with a demo world around one signed-in user: people, chats, posts, media and
 * notifications. People are added first, because chats and posts look them up by handle. Media
 * bytes go to the object store, while the upload desk ties their ids to the stored paths. Chats
 * and posts only queue notifications, which are sorted by time and stored once both are done. Ages
 * are measured from one captured moment, and a fixed-seed generator feeds the painting and the
 * gaps between chat lines. After the seeder finishes, further seeders build on its result. A
 * mistake in a script throws.
 */
#include "demo_world.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QUuid>
#include <cmath>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>

#include "demo_advertising.h"
#include "demo_archive.h"
#include "demo_boosts.h"
#include "demo_groups.h"
#include "demo_me.h"
#include "demo_notifications.h"
#include "demo_payments.h"
#include "demo_pictures.h"
#include "demo_posts.h"
#include "demo_rewards.h"
#include "demo_scripts.h"
#include "demo_settings.h"
#include "demo_stickers.h"
#include "demo_video.h"
#include "media_upload_desk.h"
#include "object_store.h"
#include "routes/chat_events.h"
#include "server_state_meetings.h"
#include "test_server.h"

namespace corvena::testserver {

namespace {

// ---- People ------------------------------------------------------------------------------------

struct Person {
    // Scripts name people by this string, so it has to be unique and spelled the same everywhere.
    const char* handle;
    const char* name;
    const char* bio;
};

const Person kMe{"tester", "林晓", "产品设计师 · 胶片和猫 · 周末在爬山"};

// The signed-in user's friends (they follow each other).
const Person kFriends[] = {
    {"chenyu", "陈雨", "吃货，偶尔拍照"},
    {"wang_hao", "王浩", "爬山第 12 周 ⛰️"},
    {"zhou_min", "周敏", "设计组 | 少说多画"},
    {"liu_yang", "刘洋", "摄影爱好者，二手相机收集中"},
    {"sun_qian", "孙倩", "404 宿舍老大"},
    {"he_jun", "何军", "前端工程师，咖啡续命"},
    {"xu_lin", "徐琳", "喜欢晚霞和旧书"},
    {"zhao_lei", "赵磊", "跑步 / 登山 / 露营"},
    {"emily_w", "Emily Watson", "Learning Chinese, one 螺蛳粉 at a time"},
    {"jack_t", "Jack Turner", "Product manager. Books, bikes, bad puns."},
    {"sophie_l", "Sophie Lin", "Illustrator based in Shanghai"},
    {"mao_mao", "毛毛", "家有两只橘猫"},
};

// Users who follow the signed-in user without being followed back.
const Person kFollowers[] = {
    {"ma_teng", "马腾", "独立摄影师"},
    {"gao_ya", "高雅", "插画 / 手账"},
};

// ---- Seeding -----------------------------------------------------------------------------------

class DemoSeeder {
public:
    // The fixed seed gives the same series of random numbers in each run, while the times move
    // with the clock.
    explicit DemoSeeder(TestServer& server)
        : _state(server.state()),
          _store(ObjectStore::of(server)),
          _desk(MediaUploadDesk::of(server)),
          _now(QDateTime::currentDateTimeUtc()),
          _random(20261218) {}

    // The order matters: the signed-in user's id is needed by what follows, and
    // addFollowNotifications stores the queue that chats and posts fill, so anything queued after
    // it would not reach the inbox.
    ServerUser seed() {
        _me = addPerson(kMe);
        for (const Person& person : kFriends) {
            const ServerUser& friendUser = addPerson(person);
            // Following goes one way, so a friendship takes two calls; the followers below get
            // only one.
            _state.setFollowing(_me.id, friendUser.id, true);
            _state.setFollowing(friendUser.id, _me.id, true);
        }
        for (const Person& person : kFollowers) {
            _state.setFollowing(addPerson(person).id, _me.id, true);
        }
        // A few friendships among the others, so their lists are not empty.
        for (const auto& [a, b] : {std::pair{"chenyu", "sun_qian"},
                                   {"chenyu", "mao_mao"},
                                   {"wang_hao", "zhao_lei"},
                                   {"emily_w", "jack_t"},
                                   {"zhou_min", "xu_lin"}}) {
            _state.setFollowing(byHandle(a).id, byHandle(b).id, true);
            _state.setFollowing(byHandle(b).id, byHandle(a).id, true);
        }
        // Script order counts: a forward copies from a direct chat that must already be seeded.
        for (const ChatScript& script : demoChatScripts()) {
            addChat(script);
        }
        addPosts();
        addPlazaPosts();
        addFollowNotifications();
        // These go to the state directly and not through the pending queue, so the sort in
        // addFollowNotifications does not cover them.
        addDemoNotifications(
            _state, _me.id, [this](const char* handle) { return byHandle(handle).id; }, _now);
        return _me;
    }

private:
    const ServerUser& addPerson(const Person& person) {
        const ServerUser& user =
            _state.addUser(QString::fromUtf8(person.handle), QString::fromUtf8(person.name));
        _state.setBio(user.id, QString::fromUtf8(person.bio));
        // The map holds a copy, so later changes to the user in the state do not show through
        // byHandle. Its callers take only the id and the display name.
        _byHandle[user.handle] = user;
        return user;
    }

    const ServerUser& byHandle(const char* handle) const {
        const auto found = _byHandle.find(QString::fromUtf8(handle));
        if (found == _byHandle.end()) {
            // A misspelled handle stops the seeding at once and names itself in the message.
            throw std::logic_error(std::string("demo world: no user ") + handle);
        }
        return found->second;
    }

    // Hour and minute have two meanings. With daysAgo 0 they are an age: 2 and 30 give two and a
    // half hours before now. Otherwise they are a local clock time: daysAgo 3 with 9 and 15 gives
    // 09:15 three days back.
    QDateTime startOf(const Exchange& exchange) const {
        // A clock time of today could still lie ahead, which an age cannot.
        if (exchange.daysAgo == 0) {
            return _now.addSecs(-(exchange.hour * 3600 + exchange.minute * 60));
        }
        QDateTime local = _now.toLocalTime().addDays(-exchange.daysAgo);
        local.setTime(QTime(exchange.hour, exchange.minute));
        return local.toUTC();
    }

    // A picture in the object store, as JPEG for scenes and PNG for screens.
    struct StoredPicture {
        QString path;
        QByteArray bytes;
        QString name;
        QString contentType;
    };
    // Paints, encodes and stores one picture. The spec is width, height and scene name joined by
    // colons; 1200:900 and a scene name ask for 1200 by 900 pixels. A wrong number of parts or an
    // unknown scene throws.
    StoredPicture storePicture(const QString& spec, const QDateTime& takenAt) {
        const QStringList parts = spec.split(QLatin1Char(':'));
        const std::optional<Scene> named = parts.size() == 3 ? sceneNamed(parts[2]) : std::nullopt;
        if (!named) {
            throw std::logic_error("demo world: bad picture " + spec.toStdString());
        }
        const Scene scene = *named;
        // Each picture draws one number from the shared series, so adding or removing a picture in
        // a script changes the numbers that later pictures and message gaps get.
        const QImage image = paintScene(scene, QSize(parts[0].toInt(), parts[1].toInt()), _random());
        const bool png = scene == Scene::screen;
        StoredPicture picture;
        picture.bytes = encode(image, png ? "PNG" : "JPG");
        picture.contentType = png ? QStringLiteral("image/png") : QStringLiteral("image/jpeg");
        picture.name = png ? QStringLiteral("截图_%1.png")
                                 .arg(takenAt.toLocalTime().toString(QStringLiteral("yyyyMMdd_HHmmss")))
                           : QStringLiteral("IMG_%1.jpg")
                                 .arg(takenAt.toLocalTime().toString(QStringLiteral("yyyyMMdd_HHmmss")));
        // A fresh id and a random UUID keep two pictures of the same spec and time under separate
        // paths.
        picture.path = QStringLiteral("/demo/") + ServerState::newId() + QLatin1Char('/') +
                       QUuid::createUuid().toString(QUuid::Id128) +
                       (png ? QStringLiteral(".png") : QStringLiteral(".jpg"));
        _store.putObject(picture.path, picture.bytes);
        return picture;
    }

    // What the spec means depends on the kind: seconds for audio, size and scene for image and
    // video, and a file name for the rest. Each branch leaves the object stored and sets path and
    // bytes, from which the common tail fills in the hash, the size and the desk entry.
    ServerAttachment storeAttachment(const QString& kind, const QString& spec, const QDateTime& at) {
        ServerAttachment attachment;
        // Assigned before the branches because the video branch files its poster under this id.
        attachment.id = ServerState::newId();
        attachment.kind = kind;
        QString path;
        QByteArray bytes;
        if (kind == u"audio") {
            const int seconds = spec.toInt();
            bytes = voiceBytes(seconds);
            path = QStringLiteral("/demo/") + ServerState::newId() + QStringLiteral("/voice.wav");
            _store.putObject(path, bytes);
            attachment.name = QStringLiteral("voice.wav");
            attachment.contentType = QStringLiteral("audio/wav");
            attachment.durationSeconds = seconds;
        } else if (kind == u"video") {
            const Clip clip = paintClip(spec);
            _desk.posters[attachment.id] = clip.poster;
            path = chatObjectPath(QStringLiteral("mp4"));
            bytes = clip.bytes;
            _store.putObject(path, bytes);
            attachment.name = QStringLiteral("VID_%1.mp4")
                                  .arg(at.toLocalTime().toString(QStringLiteral("yyyyMMdd_HHmmss")));
            attachment.contentType = QStringLiteral("video/mp4");
            attachment.durationSeconds = clip.seconds;
        } else if (kind == u"image") {
            // storePicture has already put the bytes in the store, so this branch does not.
            const StoredPicture picture = storePicture(spec, at);
            path = picture.path;
            bytes = picture.bytes;
            attachment.name = picture.name;
            attachment.contentType = picture.contentType;
        } else {
            bytes = fileBytes(spec);
            path = QStringLiteral("/demo/") + ServerState::newId() + QStringLiteral("/file.bin");
            _store.putObject(path, bytes);
            attachment.name = spec;
            attachment.contentType = QStringLiteral("application/octet-stream");
        }
        attachment.sha256 = sha256Hex(bytes);
        attachment.byteSize = bytes.size();
        // Ties the attachment's id to the stored object; the attachment itself does not carry the
        // path.
        _desk.attachmentObjects[attachment.id] = path;
        return attachment;
    }

    // A short H.264 clip: the camera pans across the painted scene; its
    // first frame is the poster.
    struct Clip {
        QByteArray bytes;
        QByteArray poster;
        int seconds = 0;
    };
    // Paints one scene half as wide again as the clip and slides a clip-sized window across it.
    // For a 640 pixel clip the scene is 960 wide, so the left edge moves from 0 to 320; frame 50
    // of 100 starts at 320 * 50 / 99 = 161.
    Clip paintClip(const QString& spec) {
        const QStringList parts = spec.split(QLatin1Char(':'));
        const std::optional<Scene> scene = parts.size() == 3 ? sceneNamed(parts[2]) : std::nullopt;
        const QSize size(parts.value(0).toInt(), parts.value(1).toInt());
        // A side that is not a number parses as 0, so this check catches it along with zero sizes.
        if (!scene || size.isEmpty()) {
            throw std::logic_error("demo world: bad video " + spec.toStdString());
        }
        constexpr int kFps = 25;
        constexpr int kSeconds = 4;
        const QImage wide = paintScene(*scene, QSize(size.width() * 3 / 2, size.height()), _random());
        // Holds the wide picture by reference, which works because encodeDemoVideo calls it only
        // before returning.
        const auto frame = [&wide, size](int index) {
            // Dividing by the last index, 99, and not by the frame count makes the final frame
            // reach the right edge.
            const int left = (wide.width() - size.width()) * index / (kFps * kSeconds - 1);
            return wide.copy(QRect(QPoint(left, 0), size));
        };
        Clip clip;
        clip.bytes = encodeDemoVideo(kFps * kSeconds, kFps, frame);
        // A runtime error, unlike the logic errors for script mistakes: the spec was accepted, but
        // the encoding failed.
        if (clip.bytes.isEmpty()) {
            throw std::runtime_error("demo world: cannot encode a video");
        }
        clip.poster = encode(frame(0), "JPG");
        clip.seconds = kSeconds;
        return clip;
    }

    // Where the store keeps an object of the chat being seeded, as the
    // service names chat objects.
    QString chatObjectPath(const QString& extension) const {
        // Relies on addChat having set `_chatId` before any line is added. The UUID is written as
        // 32 hex digits without dashes.
        return QStringLiteral("/chat/") + _chatId + QLatin1Char('/') +
               QUuid::createUuid().toString(QUuid::Id128) + QLatin1Char('.') + extension;
    }

    // A file above the 10 MiB of small attachments: a ZIP of the trip's
    // pictures and one camera raw file (noise that does not compress).
    ServerAttachment storeLargeFile(const QString& name) {
        std::vector<std::pair<QString, QByteArray>> entries;
        // Everything before the first dot names the folder inside the archive: trip.zip gives
        // trip/.
        const QString folder = name.section(QLatin1Char('.'), 0, 0) + QLatin1Char('/');
        const Scene scenes[] = {Scene::sea, Scene::sunset, Scene::mountains, Scene::sea};
        for (std::size_t index = 0; index < std::size(scenes); ++index) {
            entries.emplace_back(
                folder + QStringLiteral("DSC_%1.jpg").arg(412 + index, 4, 10, QLatin1Char('0')),
                encode(paintScene(scenes[index], QSize(2400, 1600), _random()), "JPG"));
        }
        // 12,928,591 bytes, which is above 10 MiB (10,485,760) by itself, however small the JPEGs
        // turn out. Left uninitialized because the loop below writes each byte.
        QByteArray raw(12 * 1048576 + 345679, Qt::Uninitialized);
        std::uint32_t state = _random();
        for (char& byte : raw) {
            // A linear congruential generator that relies on unsigned wrap-around at 32 bits. The
            // top byte is used because the low bits of such a generator repeat after short
            // periods.
            state = state * 1664525u + 1013904223u;
            byte = char(state >> 24);
        }
        entries.emplace_back(folder + QStringLiteral("DSC_0417.RAF"), raw);
        const QByteArray bytes = storedZip(entries);
        const QString path = chatObjectPath(QStringLiteral("zip"));
        _store.putObject(path, bytes);
        ServerAttachment attachment;
        attachment.id = ServerState::newId();
        attachment.kind = QStringLiteral("file");
        attachment.name = name;
        attachment.contentType = QStringLiteral("application/octet-stream");
        attachment.sha256 = sha256Hex(bytes);
        attachment.byteSize = bytes.size();
        _desk.attachmentObjects[attachment.id] = path;
        return attachment;
    }

    // Creates the chat, plays its exchanges in order and then sets how far each member has read. A
    // script needs at least one member and one exchange.
    void addChat(const ChatScript& script) {
        // The signed-in user sits at index 0 and the script's members follow from 1; the speaker
        // numbers in the lines index this list.
        std::vector<QString> members{_me.id};
        for (const char* handle : script.members) {
            members.push_back(byHandle(handle).id);
        }
        const bool group = QLatin1String(script.kind) == QLatin1String("group");
        const QString title =
            group ? QString::fromUtf8(script.groupName) : byHandle(script.members.front()).displayName;
        ServerChat& chat = _state.addChat(QString::fromLatin1(script.kind), title, members);
        // Set before any line is added, since the paths of videos and large files contain it.
        _chatId = chat.id;
        if (!group) {
            // Only direct chats are remembered, so a forward cannot name a group.
            _directChats[QString::fromUtf8(script.members.front())] = chat.id;
        }
        // Counts from the first exchange, so scripts list their exchanges oldest first.
        chat.createdAt = startOf(script.exchanges.front()).addDays(-3);
        if (group) {
            ServerGroup& serverGroup = _state.addGroup(title, members);
            serverGroup.description = QString::fromUtf8(script.groupDescription);
            serverGroup.chatId = chat.id;
            // The first member the script names owns the group, not the signed-in user.
            serverGroup.ownerId = members[1];
        }
        std::uniform_int_distribution<int> gap(20, 200);  // seconds between lines
        for (const Exchange& exchange : script.exchanges) {
            QDateTime at = startOf(exchange);
            // An index, because iterators might not survive the messages added below.
            const auto firstOfExchange = chat.messages.size();
            for (const char* line : exchange.lines) {
                addLine(chat, members, QString::fromUtf8(line), at);
                at = at.addSecs(gap(_random));
            }
            // An exchange of today never reaches past now.
            const qint64 overshoot = chat.messages.back().createdAt.secsTo(_now) - 60;
            if (overshoot < 0) {
                for (auto message = chat.messages.begin() + std::ptrdiff_t(firstOfExchange);
                     message != chat.messages.end(); ++message) {
                    message->createdAt = message->createdAt.addSecs(overshoot);
                }
            }
        }
        // Everyone has read everything except the signed-in user's newest `unread`.
        for (const QString& member : members) {
            chat.readSequences[member] = chat.lastSequence();
        }
        // Has to follow the loop, which marks the chat read for this user too. With a last
        // sequence of 40 and 3 unread, reading stops at 37.
        chat.readSequences[_me.id] = chat.lastSequence() - script.unread;
    }

    // Turns one script line into a message. The parts are divided by bars: speaker index, an
    // optional reply mark, an optional command, then the text. In 1|>2|ok, member 1 answers the
    // second newest message with "ok". The reply mark has to come before the command, and later
    // bars stay in the text.
    void addLine(ServerChat& chat, const std::vector<QString>& members, const QString& line,
                 const QDateTime& at) {
        QString speaker = line.section(QLatin1Char('|'), 0, 0);
        QString rest = line.section(QLatin1Char('|'), 1);
        // A speaker number beyond the member list throws here.
        const QString senderId = members.at(std::size_t(speaker.toInt()));
        std::optional<ServerReply> reply;
        if (rest.startsWith(QLatin1Char('>'))) {
            const int back = rest.section(QLatin1Char('|'), 0, 0).mid(1).toInt();
            // Counts back from the newest message, which is 1: with 10 messages, >2 picks index 8.
            // Zero, or more than the chat holds, makes at() throw, since the unsigned subtraction
            // then lands outside the list.
            const ServerMessage& target = chat.messages.at(chat.messages.size() - std::size_t(back));
            // Holds copies taken now: the sender's name, at most 300 characters of text and the
            // first attachment's name, if there is one.
            reply = ServerReply{target.id, target.senderId, _state.user(target.senderId)->displayName,
                                target.text.left(300),
                                target.attachments.empty() ? QString() : target.attachments.front().name};
            rest = rest.section(QLatin1Char('|'), 1);
        }
        std::vector<ServerAttachment> attachments;
        std::optional<ServerCallRecord> call;
        std::optional<ServerForwardBundle> bundle;
        bool recalled = false;
        QString systemEvent;
        // Text that starts with # is always read as a command, and an unknown one throws. The
        // number given to mid() is the length of the prefix, so 5 skips "#img:". What follows the
        // next bar stays as the message text.
        if (rest.startsWith(QLatin1Char('#'))) {
            const QString command = rest.section(QLatin1Char('|'), 0, 0);
            rest = rest.section(QLatin1Char('|'), 1);
            if (command.startsWith(QStringLiteral("#img:"))) {
                attachments.push_back(storeAttachment(QStringLiteral("image"), command.mid(5), at));
            } else if (command.startsWith(QStringLiteral("#file:"))) {
                attachments.push_back(storeAttachment(QStringLiteral("file"), command.mid(6), at));
            } else if (command.startsWith(QStringLiteral("#voice:"))) {
                attachments.push_back(storeAttachment(QStringLiteral("audio"), command.mid(7), at));
            } else if (command.startsWith(QStringLiteral("#video:"))) {
                attachments.push_back(storeAttachment(QStringLiteral("video"), command.mid(7), at));
            } else if (command.startsWith(QStringLiteral("#bigfile:"))) {
                attachments.push_back(storeLargeFile(command.mid(9)));
            } else if (command.startsWith(QStringLiteral("#system:"))) {
                // A line of the service about the speaker: a new member, a meeting.
                systemEvent = command.mid(8);
                // The two meeting events get their wording from the shared helpers, replacing any
                // script text; other events keep the text of the line.
                if (systemEvent == u"group_meeting_started") {
                    rest = meetingStartedText(_state.user(senderId)->displayName);
                } else if (systemEvent == u"group_meeting_ended") {
                    rest = meetingEndedText();
                }
            } else if (command == QStringLiteral("#recalled")) {
                recalled = true;
            } else if (command.startsWith(QStringLiteral("#call:"))) {
                call = callRecord(command.mid(6));
            } else if (command.startsWith(QStringLiteral("#forward:"))) {
                bundle = forwardedRecord(command.mid(9), at);
                QStringList texts;
                for (const ServerForwardEntry& entry : bundle->entries) {
                    texts << entry.text;
                }
                // The body the forward route stores, for readers that show no record.
                rest = texts.join(QLatin1Char('\n'));
            } else {
                throw std::logic_error("demo world: bad line " + line.toStdString());
            }
        }
        ServerMessage& message = _state.addMessage(chat.id, senderId, rest);
        // Replaces the time with the script's; addChat may still shift it when the exchange runs
        // past now.
        message.createdAt = at;
        message.attachments = std::move(attachments);
        message.reply = reply;
        message.call = call;
        message.forwarded = bundle.has_value();
        message.forwardBundle = std::move(bundle);
        message.systemEvent = systemEvent;
        // Clearing the text before the inbox check below means a recalled line cannot count as a
        // mention, though it can still count as an answer.
        if (recalled) {
            message.text.clear();
            message.redacted = true;
        }
        // Answers to the signed-in user in a group, and mentions of them, reach their inbox.
        const bool answer = reply && reply->senderId == _me.id;
        const bool mention = message.text.contains(QLatin1Char('@') + _me.displayName);
        // Her own lines and direct chats notify nobody here. A line that is both an answer and a
        // mention gives one notification, as an answer.
        if ((answer || mention) && senderId != _me.id && chat.kind == u"group") {
            ServerNotification notification;
            notification.recipientId = _me.id;
            notification.kind = answer ? QStringLiteral("message_reply") : QStringLiteral("mention");
            notification.actorId = senderId;
            notification.chatId = chat.id;
            notification.messageId = message.id;
            notification.body = message.text;
            notification.createdAt = at;
            // Queued, not stored, so that it can be sorted by time with those from posts and
            // follows.
            _pendingNotifications.push_back(notification);
        }
    }

    // Parses kind, outcome and seconds: audio:completed:95 is a call of 95 seconds. Only a
    // completed call may have a length, so audio:missed:30 throws, as does anything above 14400
    // seconds (four hours).
    static ServerCallRecord callRecord(const QString& words) {
        const QStringList parts = words.split(QLatin1Char(':'));
        static const QStringList outcomes = {QStringLiteral("completed"), QStringLiteral("missed"),
                                             QStringLiteral("rejected"), QStringLiteral("cancelled"),
                                             QStringLiteral("not_connected")};
        bool number = false;
        // value() gives an empty string when the part is missing, so this can run before the count
        // is checked.
        const qint64 seconds = parts.value(2).toLongLong(&number);
        if (parts.size() != 3 || (parts[0] != u"audio" && parts[0] != u"video") ||
            !outcomes.contains(parts[1]) || !number || seconds < 0 || seconds > 14400 ||
            (seconds > 0 && parts[1] != u"completed")) {
            throw std::logic_error("demo world: bad call " + words.toStdString());
        }
        return ServerCallRecord{ServerState::newId(), parts[0], parts[1], seconds};
    }

    // The newest messages of a direct chat seeded before, all older than `at`.
    ServerForwardBundle forwardedRecord(const QString& words, const QDateTime& at) {
        // The words are a friend's handle and a count. A count of 3 on a chat of 10 messages takes
        // indexes 7 to 9, oldest first. A count that is not a number parses as 0 and is refused.
        const QString handle = words.section(QLatin1Char(':'), 0, 0);
        const int count = words.section(QLatin1Char(':'), 1).toInt();
        const auto found = _directChats.find(handle);
        const ServerChat* source = found == _directChats.end() ? nullptr : _state.chat(found->second);
        if (source == nullptr || count < 1 || std::size_t(count) > source->messages.size()) {
            throw std::logic_error("demo world: bad forward " + words.toStdString());
        }
        std::vector<const ServerMessage*> messages;
        for (auto message = source->messages.end() - count; message != source->messages.end(); ++message) {
            // A message cannot be forwarded before it was sent, so the script's times have to
            // agree.
            if (message->createdAt >= at) {
                throw std::logic_error("demo world: forward of a later message " + words.toStdString());
            }
            // Points into the source chat, which gains no messages before the bundle is made.
            messages.push_back(&*message);
        }
        return _state.forwardBundleOf(*source, messages);
    }

    void addPosts() {
        for (const PostScript& script : demoPostScripts()) {
            const QDateTime at = _now.addSecs(-qint64(script.hoursAgo) * 3600);
            ServerPost& post = _state.addPost(byHandle(script.author).id, QString::fromUtf8(script.body));
            post.createdAt = at;
            for (const char* spec : script.pictures) {
                // The file name carries a time ten minutes before the post, as if the picture was
                // taken first.
                const StoredPicture picture = storePicture(QString::fromLatin1(spec), at.addSecs(-600));
                ServerImage image{ServerState::newId(), QStringLiteral("post"),   picture.name,
                                  picture.contentType,  sha256Hex(picture.bytes), picture.bytes.size()};
                // Images are kept with their path in one entry, unlike attachments, whose entry is
                // the path alone.
                _desk.images[image.id] = {image, picture.path};
                post.images.push_back(image);
            }
            // Likes come first, 13 minutes apart, and comments continue on the same clock, 21
            // apart. With two likes at minutes 7 and 20, the comments fall at 33 and 54.
            int minutes = 7;
            for (const char* liker : script.likedBy) {
                post.likedBy.insert(byHandle(liker).id);
                notifyAuthor(post, QStringLiteral("post_like"), byHandle(liker).id, {}, {},
                             at.addSecs(minutes * 60));
                minutes += 13;
            }
            for (const auto& [author, text] : script.comments) {
                const ServerComment comment{ServerState::newId(), byHandle(author).id,
                                            QString::fromUtf8(text), at.addSecs(minutes * 60)};
                post.comments.push_back(comment);
                notifyAuthor(post, QStringLiteral("post_comment"), comment.authorId, comment.id, comment.body,
                             comment.createdAt);
                minutes += 21;
            }
        }
    }

    // The posts of every kind a plaza card shows.
    void addPlazaPosts() {
        // The plaza posts come from another seeder, which asks for its media through these two
        // callbacks while storing stays here. Both capture this object, so they must not outlive
        // it.
        DemoPostMedia media;
        media.picture = [this](const QString& spec, const QDateTime& at) {
            const StoredPicture picture = storePicture(spec, at);
            ServerImage image{ServerState::newId(), QStringLiteral("post"),   picture.name,
                              picture.contentType,  sha256Hex(picture.bytes), picture.bytes.size()};
            _desk.images[image.id] = {image, picture.path};
            return image;
        };
        media.video = [this](const QString& spec, const QDateTime& at) {
            const Clip clip = paintClip(spec);
            // Kept where the app fetches a post video from: the media host's "/chat/" form,
            // which the object store serves once it listens.
            const QString path = QStringLiteral("/chat/") + ServerState::newId() + QLatin1Char('/') +
                                 QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".mp4");
            _store.putObject(path, clip.bytes);
            // Drops ".mp4" and adds the poster's ending, so both objects share one UUID.
            const QString posterPath = path.chopped(4) + QStringLiteral("-poster.jpg");
            _store.putObject(posterPath, clip.poster);
            ServerImage video{ServerState::newId(),
                              QStringLiteral("post"),
                              QStringLiteral("VID_%1.mp4")
                                  .arg(at.toLocalTime().toString(QStringLiteral("yyyyMMdd_HHmmss"))),
                              QStringLiteral("video/mp4"),
                              sha256Hex(clip.bytes),
                              clip.bytes.size(),
                              QStringLiteral("https://") + ObjectStore::host() + path};
            // The poster can be had by this address or, through the desk entry below, by the
            // video's id.
            video.posterUrl = QStringLiteral("https://") + ObjectStore::host() + posterPath;
            _desk.images[video.id] = {video, path};
            _desk.posters[video.id] = clip.poster;
            return video;
        };
        addDemoPlazaPosts(
            _state, [this](const char* handle) { return byHandle(handle).id; }, media, _now);
    }

    // Queues a notification only for posts of the signed-in user, and not for her own likes or
    // comments. A like passes an empty comment id and body.
    void notifyAuthor(const ServerPost& post, const QString& kind, const QString& actorId,
                      const QString& commentId, const QString& body, const QDateTime& at) {
        if (post.authorId != _me.id || actorId == _me.id) {
            return;
        }
        ServerNotification notification;
        notification.recipientId = _me.id;
        notification.kind = kind;
        notification.actorId = actorId;
        notification.postId = post.id;
        notification.commentId = commentId;
        notification.body = body;
        // On a post one hour old, a sixth like would fall at minute 7 + 5 * 13 = 72, which is
        // still ahead; it is recorded as one minute ago.
        notification.createdAt = std::min(at, _now.addSecs(-60));
        _pendingNotifications.push_back(notification);
    }

    // The inbox in the order things happened; what is older than a day is read.
    void addFollowNotifications() {
        for (const auto& [handle, hoursAgo] : {std::pair{"ma_teng", 72}, {"gao_ya", 5}}) {
            ServerNotification notification;
            notification.recipientId = _me.id;
            notification.kind = QStringLiteral("follow");
            notification.actorId = byHandle(handle).id;
            notification.createdAt = _now.addSecs(-qint64(hoursAgo) * 3600);
            _pendingNotifications.push_back(notification);
        }
        // Stable, so entries with equal times, such as several capped to a minute ago, keep the
        // order they were queued in.
        std::stable_sort(_pendingNotifications.begin(), _pendingNotifications.end(),
                         [](const auto& a, const auto& b) { return a.createdAt < b.createdAt; });
        std::vector<QString> old;
        for (const ServerNotification& notification : _pendingNotifications) {
            const ServerNotification& added = _state.addNotification(notification);
            // The follow from 72 hours ago ends up read, and the one from 5 hours ago stays
            // unread.
            if (added.createdAt < _now.addDays(-1)) {
                old.push_back(added.id);
            }
        }
        if (!old.empty()) {
            _state.readNotifications(_me.id, old);
        }
    }

    ServerState& _state;
    ObjectStore& _store;
    MediaUploadDesk& _desk;
    // Read once, so the ages in all scripts count from the same moment.
    const QDateTime _now;
    std::mt19937 _random;
    ServerUser _me;
    std::map<QString, ServerUser> _byHandle;
    // Filled by addLine, notifyAuthor and addFollowNotifications. The last one stores the entries
    // without emptying the list, so a second pass would store them again.
    std::vector<ServerNotification> _pendingNotifications;
    QString _chatId;                          // of the chat being seeded
    std::map<QString, QString> _directChats;  // friend's handle -> chat id
};

}  // namespace

// Runs the seeder first because the later steps need the user's id or the groups it made. The
// seeder is a temporary that is gone after this statement, so the user is kept as a copy.
ServerUser seedDemoWorld(TestServer& server) {
    const ServerUser me = DemoSeeder(server).seed();
    seedDemoStickers(server, me.id);
    seedDemoLoginDevices(server, me.id);
    seedDemoMemberships(server);
    seedDemoMeetingQuotas(server);
    // The demo's meetings admit members muted, as the service does: the host invites them to speak.
    meetingDesk(server).setMembersSpeakOnJoin(false);
    // 林晓 helps run the hiking group (陈雨 owns it), so she can start its meetings.
    for (const ServerGroup* listed : server.state().allGroups()) {
        // Matched by name, so renaming the group in its script means changing this text too;
        // without a match no admin is added.
        if (listed->name == u"周末爬山小分队") {
            // The listing hands out read-only groups, so the one to change is fetched by id.
            server.state().group(listed->id)->adminIds.insert(me.id);
        }
    }
    addDemoGroupDirectory(server.state());
    seedDemoBoosts(server, me.id);
    seedDemoAdvertising(server, me.id);
    seedDemoRewards(server, me.id);
    return me;
}

}  // namespace corvena::testserver
