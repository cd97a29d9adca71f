/*
 * Overlays the user's own changes on the constant demo data and keeps them as one JSON document
 * under a single preferences key. Reads merge both sources on demand, while writes change the
 * members in memory, save the whole document and notify listeners. Drafts are the exception: they
 * wait for a single-shot timer and notify nobody. Hidden messages are kept apart, in a
 * ChatPreferences object made on first use. The stored state is restored during construction, and
 * a pending draft is written on flush, on disposal or in the destructor.
 */
#include "core/repository/local/local_social_repository.h"

#include <algorithm>

#include "core/base/errors.h"
#include "core/base/json_reader.h"
#include "core/repository/local/local_demo_data.h"
#include "core/repository/repository_errors.h"
#include "core/storage/preferences_store.h"

namespace corvena::repository::local {

namespace {

constexpr const char* kLocalAccountInitial = "C";
// Works out as 0xFF7C62D3: 124, 98 and 211 are 7C, 62 and D3 in hex.
constexpr quint32 kLocalPostColor = opaqueColor(124, 98, 211);

// Throws on anything but a string. Inside _restore that rejects the entire stored document, not
// just the one value.
QString fromJsonText(const Json& value) {
    if (!value.is_string()) {
        throw FormatException("stored value is not a text");
    }
    return QString::fromStdString(value.get<std::string>());
}

std::string toJsonText(const QString& text) {
    return text.toStdString();
}

// The member, or nullptr when it is absent or null.
const Json* member(const Json& object, const char* key) {
    // The result points into the object, so it is valid only while that object lives; _restore
    // keeps its root alive until all values are copied out.
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// The check is passed as a member function pointer, so arrays and objects share one helper. The
// value must not be null here: callers test optional members first or pass the address of an
// existing element.
const Json& requireKind(const Json* value, bool (Json::*isKind)() const noexcept) {
    if (!(value->*isKind)()) {
        throw FormatException("stored value has the wrong kind");
    }
    return *value;
}

// A null pointer, meaning an absent member, gives an empty list. A member that isn't an array, or
// holds one item that isn't text, throws.
QStringList textList(const Json* value) {
    QStringList list;
    if (value) {
        for (const auto& item : requireKind(value, &Json::is_array)) {
            list.append(fromJsonText(item));
        }
    }
    return list;
}

Json jsonArray(const QStringList& texts) {
    Json array = Json::array();
    for (const auto& text : texts) {
        array.push_back(toJsonText(text));
    }
    return array;
}

}  // namespace

// The initial favourite stands when nothing is stored or the stored state can't be used, because
// _restore replaces members only after a complete read.
LocalSocialRepository::LocalSocialRepository(PreferencesStore& preferences, QString storageKey,
                                             std::shared_ptr<const Clock> clock, QObject* parent)
    : SocialRepository(parent),
      _preferences(preferences),
      _storageKey(std::move(storageKey)),
      _clock(std::move(clock)),
      _favorites{QStringLiteral("ruvex")} {
    // Single shot, so a burst of draft changes ends in one save instead of a repeating one.
    _draftTimer.setSingleShot(true);
    // Qt's default coarse timer may be off by about 5 percent, which is 15 ms on a 300 ms delay.
    _draftTimer.setTimerType(Qt::PreciseTimer);
    _draftTimer.setInterval(kDraftSaveDelay);
    connect(&_draftTimer, &QTimer::timeout, this, [this] { _persist(); });
    _restore();

    TextOutboxEnvironment outbox;
    outbox.preferences = &_preferences;
    outbox.keySuffix = QStringLiteral("local");
    outbox.clock = _clock;
    outbox.isEncryptedChat = [this](const QString& chatId) {
        // chats() returns a new list by value, so it needs a name: begin() and end() taken from
        // two calls would belong to different lists.
        const auto list = chats();
        return std::any_of(list.begin(), list.end(), [&](const model::ChatPreview& chat) {
            return chat.id() == chatId && chat.encryption().enabled();
        });
    };
    // The interface's hooks are this repository's: the pending id is the
    // identity, a text goes through sendLocal, stickers need the server.
    configureOutbox(std::move(outbox));
}

LocalSocialRepository::~LocalSocialRepository() {
    // A draft typed just before the owner let go without disposing is not lost.
    if (_draftTimer.isActive()) {
        // An active timer means a draft change that has not been written yet. Without a pending
        // change there is nothing to save, as the other edits are written when they happen.
        _draftTimer.stop();
        _persist();
    }
}

// --- Stored form -------------------------------------------------------------------

void LocalSocialRepository::_restore() {
    const auto stored = _preferences.value(_storageKey.toStdString());
    if (!stored) {
        return;
    }
    try {
        // _persist stores the document dumped to a string, so that form is parsed; a value that is
        // already JSON is taken as it is.
        const Json root =
            stored->is_string() ? json::parse(stored->get<std::string>(), kUnreadableStore) : *stored;
        if (!root.is_object()) {
            throw FormatException("stored local state is not an object");
        }
        const Json* version = member(root, "version");
        // Must match the number _persist writes. A missing version, or one that isn't an integer,
        // counts as a different one.
        if (!version || !version->is_number_integer() || version->get<std::int64_t>() != 1) {
            return;  // written by another version: start afresh, nothing to report
        }

        // Everything is read into locals first. A bad value further down throws before any member
        // changes, so the state is never half restored.
        std::map<QString, QList<model::Message>> sent;
        if (const Json* value = member(root, "sent")) {
            for (const auto& [chatId, messages] : requireKind(value, &Json::is_object).items()) {
                // Creates the entry even when the stored array is empty, which is why chats() also
                // tests the list for emptiness.
                auto& list = sent[QString::fromStdString(chatId)];
                for (const auto& message : requireKind(&messages, &Json::is_array)) {
                    requireKind(&message, &Json::is_object);
                    const Json* text = member(message, "text");
                    const Json* time = member(message, "time");
                    if (!text || !time) {
                        throw FormatException("stored message is incomplete");
                    }
                    // _sent holds only texts written by the user, so the message is marked as
                    // theirs without a stored flag.
                    list.append(localPreviewMessage(fromJsonText(*text), fromJsonText(*time), true));
                }
            }
        }
        std::map<QString, QString> drafts;
        if (const Json* value = member(root, "drafts")) {
            for (const auto& [key, text] : requireKind(value, &Json::is_object).items()) {
                drafts[QString::fromStdString(key)] = fromJsonText(text);
            }
        }
        QStringList opened = textList(member(root, "opened"));
        opened.removeDuplicates();
        const Json* favoritesValue = member(root, "favorites");
        // Absent and empty differ: without the member the default favourite returns, while a
        // stored empty array stays empty.
        QStringList favorites =
            favoritesValue ? textList(favoritesValue) : QStringList{QStringLiteral("ruvex")};
        favorites.removeDuplicates();
        QStringList liked = textList(member(root, "liked"));
        // toggleLike removes a single occurrence, so with a duplicate left in, a post would still
        // count as liked after the user took the like back.
        liked.removeDuplicates();
        std::map<QString, QStringList> comments;
        if (const Json* value = member(root, "comments")) {
            for (const auto& [postId, texts] : requireKind(value, &Json::is_object).items()) {
                comments[QString::fromStdString(postId)] = textList(&texts);
            }
        }
        QList<model::FeedPost> published;
        if (const Json* value = member(root, "published")) {
            for (const auto& post : requireKind(value, &Json::is_array)) {
                requireKind(&post, &Json::is_object);
                const Json* id = member(post, "id");
                const Json* text = member(post, "text");
                if (!id || !text) {
                    throw FormatException("stored post is incomplete");
                }
                // The publishing time isn't stored. After a restart the post carries this fixed
                // label instead of the "刚刚" it had when it was published.
                published.append(localPost(fromJsonText(*id), fromJsonText(*text), QStringLiteral("本地")));
            }
        }

        // Reached only when the whole document was read, so the members are replaced together.
        _sent = std::move(sent);
        _drafts = std::move(drafts);
        _opened = std::move(opened);
        _favorites = std::move(favorites);
        _liked = std::move(liked);
        _comments = std::move(comments);
        _published = std::move(published);
    } catch (const std::exception&) {
        // The start state stands; the user learns why their edits are gone.
        _lastSaveError = QString::fromUtf8(kUnreadableStore);
    }
}

// Writes the complete state on every call, so whichever action triggers it also saves drafts still
// waiting for the timer. Once disposed, it writes nothing.
void LocalSocialRepository::_persist() {
    if (isDisposed()) {
        return;
    }
    Json root = Json::object();
    // _restore accepts exactly this number; raising it here alone would make it skip the stored
    // state on the next start.
    root["version"] = 1;
    Json sent = Json::object();
    for (const auto& [chatId, messages] : _sent) {
        Json list = Json::array();
        // Just the text and time are kept, which is all localPreviewMessage needs to rebuild the
        // message.
        for (const auto& message : messages) {
            Json entry = Json::object();
            entry["text"] = toJsonText(message.text());
            entry["time"] = toJsonText(message.time());
            list.push_back(std::move(entry));
        }
        sent[toJsonText(chatId)] = std::move(list);
    }
    root["sent"] = std::move(sent);
    Json drafts = Json::object();
    for (const auto& [key, text] : _drafts) {
        drafts[toJsonText(key)] = toJsonText(text);
    }
    root["drafts"] = std::move(drafts);
    root["opened"] = jsonArray(_opened);
    root["favorites"] = jsonArray(_favorites);
    root["liked"] = jsonArray(_liked);
    Json comments = Json::object();
    for (const auto& [postId, texts] : _comments) {
        comments[toJsonText(postId)] = jsonArray(texts);
    }
    root["comments"] = std::move(comments);
    Json published = Json::array();
    // The array keeps the order of _published, newest first, and _restore appends in that order,
    // so the feed looks the same after a restart.
    for (const auto& post : _published) {
        Json entry = Json::object();
        entry["id"] = toJsonText(post.id());
        entry["text"] = toJsonText(post.body());
        published.push_back(std::move(entry));
    }
    root["published"] = std::move(published);

    if (!_preferences.set(_storageKey.toStdString(), root.dump())) {
        // The state in memory stays as it is for this session.
        _lastSaveError = QString::fromUtf8(kSaveFailed);
        // A save started by the draft timer has no other notification, so this is how listeners
        // learn that the error text has changed.
        notifyListeners();
    }
}

// Created on first use, hence the mutable member: messagesFor is const but needs it. The storage
// key is part of the prefix, so repositories with different keys keep separate choices.
chat::ChatPreferences& LocalSocialRepository::_localMessages() const {
    if (!_localMessageChoices) {
        _localMessageChoices = std::make_unique<chat::ChatPreferences>(
            _preferences, std::string(chat::ChatPreferences::kLocalKeyPrefix) + _storageKey.toStdString());
    }
    return *_localMessageChoices;
}

// Shared by publishLocal and _restore, so fresh and restored posts differ only in the time label
// passed in.
model::FeedPost LocalSocialRepository::localPost(const QString& id, const QString& body,
                                                 const QString& timeLabel) const {
    model::FeedPost::Fields fields;
    fields.id = id;
    fields.displayName = QString::fromUtf8(kDefaultAccountName);
    fields.initials = QString::fromLatin1(kLocalAccountInitial);
    fields.time = timeLabel;
    fields.kindLabel = QStringLiteral("本地动态");
    fields.body = body;
    fields.color = kLocalPostColor;
    return model::FeedPost(std::move(fields));
}

// --- Collections -----------------------------------------------------------------------

QList<model::ChatPreview> LocalSocialRepository::chats() const {
    QList<model::ChatPreview> chats;
    for (const auto& demo : demoChats()) {
        // Hidden messages are already left out, so the preview is the last visible text. For the
        // "design" chat that is its second message, not the preview written in the demo data.
        const QList<model::Message> messages = messagesFor(demo.id());
        const auto sent = _sent.find(demo.id());
        const bool hasSent = sent != _sent.end() && !sent->second.isEmpty();
        model::ChatPreview::Fields fields;
        fields.id = demo.id();
        fields.title = demo.title();
        fields.initials = demo.initials();
        fields.preview = messages.isEmpty() ? QStringLiteral("暂无消息") : messages.last().text();
        fields.time = hasSent ? sent->second.last().time() : demo.time();
        fields.color = demo.color();
        fields.messages = messages;
        // Opening a chat doesn't alter the demo data; its id in _opened masks the count, so the 2
        // unread of the first chat become 0.
        fields.unreadCount = _opened.contains(demo.id()) ? 0 : demo.unreadCount();
        fields.online = demo.online();
        fields.kind = QStringLiteral("direct");
        chats.append(model::ChatPreview(std::move(fields)));
    }
    return chats;
}

QList<model::GroupSummary> LocalSocialRepository::groups() const {
    return demoGroups();
}

QList<model::FeedPost> LocalSocialRepository::posts() const {
    // publishLocal puts new posts at the front of _published, so plain concatenation gives the
    // right order.
    return _published + demoPosts();
}

// Joins the demo messages with the user's own for that id, demo messages first. An unknown id
// without sent texts gives an empty list.
QList<model::Message> LocalSocialRepository::messagesFor(const QString& chatId) const {
    QList<model::Message> messages;
    const auto demo = std::find_if(demoChats().begin(), demoChats().end(),
                                   [&](const model::ChatPreview& chat) { return chat.id() == chatId; });
    if (demo != demoChats().end()) {
        messages = demo->messages();
    } else {
        const auto group =
            std::find_if(demoGroups().begin(), demoGroups().end(),
                         [&](const model::GroupSummary& g) { return g.chat().id() == chatId; });
        if (group != demoGroups().end()) {
            messages = group->chat().messages();
        }
    }
    if (const auto sent = _sent.find(chatId); sent != _sent.end()) {
        messages += sent->second;
    }
    // Runs after the two sources are joined, so demo messages and the user's own texts can both be
    // hidden. The key must be built by localMessageKey just as in deleteLocalMessage, or the
    // lookup won't match.
    messages.removeIf([&](const model::Message& message) {
        return _localMessages().messageHidden(chatId, localMessageKey(message));
    });
    return messages;
}

// Chats embedded in groups count as well, so an id that appears only in a group is still known.
bool LocalSocialRepository::isKnownChat(const QString& chatId) const {
    const auto matches = [&](const model::ChatPreview& chat) { return chat.id() == chatId; };
    return std::any_of(demoChats().begin(), demoChats().end(), matches) ||
           std::any_of(demoGroups().begin(), demoGroups().end(),
                       [&](const model::GroupSummary& group) { return matches(group.chat()); });
}

void LocalSocialRepository::openChat(const QString& chatId) {
    // A chat opened before has no unread count left to clear, so this skips a needless save and
    // keeps the id from being listed twice.
    if (_opened.contains(chatId)) {
        return;
    }
    _opened.append(chatId);
    _persist();
    notifyListeners();
}

bool LocalSocialRepository::canWriteChat(const QString& chatId) const {
    if (!isKnownChat(chatId)) {
        return false;
    }
    const auto chat = std::find_if(demoChats().begin(), demoChats().end(),
                                   [&](const model::ChatPreview& c) { return c.id() == chatId; });
    // The id is known at this point, so not finding it among the demo chats means it belongs to a
    // group, which is writable.
    return chat == demoChats().end() || chat->kind() != u"channel";
}

// --- Sending and posting -------------------------------------------------------------------

QCoro::Task<void> LocalSocialRepository::sendLocal(QString chatId, QString text,
                                                   std::optional<QString> replyToMessageId) {
    if (replyToMessageId) {
        // Thrown inside a coroutine, so the caller sees it on awaiting the task; the draft and the
        // sent list are still untouched.
        throw UnsupportedOperationException(QString::fromUtf8(kReplyUnsupported));
    }
    const QString trimmed = text.trimmed();
    // A text of nothing but whitespace ends here without an error, and its draft stays.
    if (trimmed.isEmpty()) {
        co_return;
    }
    // Formatted once in the device's time zone and stored as text: 01:42 UTC shows as 09:42 at
    // UTC+8 and doesn't change if the zone does later.
    const QString timeLabel = _clock->now().toLocalTime().toString(QStringLiteral("HH:mm"));
    _sent[chatId].append(localPreviewMessage(trimmed, timeLabel, true));
    // The draft has become a message. The save below writes all remaining drafts too, so a pending
    // timer would only repeat it.
    _drafts.erase(chatId);
    _draftTimer.stop();
    _persist();
    notifyListeners();
}

QCoro::Task<void> LocalSocialRepository::publishPost(QString body, std::vector<AttachmentDraft> images,
                                                     QString, QString, PublishPostOptions options) {
    // Checked before anything is stored.
    if (!images.empty()) {
        unsupported("当前模式不能发布图片动态");
    }
    auto publishing = publishLocal(std::move(body));
    co_await std::move(publishing);
    if (options.onProgress) {
        // The only progress report, made after publishLocal has finished. A blank body gets it as
        // well, because publishLocal returns normally without adding a post.
        options.onProgress(PostPublishProgress{QStringLiteral("complete"), 0, 0, 0, 0});
    }
}

QCoro::Task<void> LocalSocialRepository::publishLocal(QString body) {
    const QString trimmed = body.trimmed();
    if (trimmed.isEmpty()) {
        co_return;
    }
    // Two posts published within one clock tick still get distinct ids.
    qint64 micros = _clock->now().toMSecsSinceEpoch() * 1000;
    // The clock's milliseconds are scaled by 1000, leaving room for further ids within one tick.
    // At 1700000000000 ms the first post is local-1700000000000000 and a second in the same
    // millisecond becomes local-1700000000000001.
    const auto taken = [&](qint64 candidate) {
        const QString id = QStringLiteral("local-") + QString::number(candidate);
        return std::any_of(_published.begin(), _published.end(),
                           [&](const model::FeedPost& post) { return post.id() == id; });
    };
    while (taken(micros)) {
        ++micros;
    }
    _published.prepend(
        localPost(QStringLiteral("local-") + QString::number(micros), trimmed, QStringLiteral("刚刚")));
    _persist();
    notifyListeners();
}

bool LocalSocialRepository::isLiked(const QString& postId) const {
    return _liked.contains(postId);
}

void LocalSocialRepository::toggleLike(const QString& postId) {
    // removeOne reports whether the id was there, so one call both tests for the like and takes it
    // back.
    if (!_liked.removeOne(postId)) {
        _liked.append(postId);
    }
    _persist();
    notifyListeners();
}

QCoro::Task<void> LocalSocialRepository::deleteLocalMessage(QString chatId, model::Message message) {
    // The message itself stays in the demo data or in _sent and is filtered out by messagesFor.
    // Nothing that _persist writes has changed, so it isn't called.
    _localMessages().hideMessage(chatId, localMessageKey(message));
    notifyListeners();
    co_return;
}

// --- Drafts ------------------------------------------------------------------------------------

void LocalSocialRepository::setDraft(const QString& key, const QString& text) {
    _drafts[key] = text;
    // Starting a running timer begins the delay anew: changes at 0, 200 and 400 ms lead to one
    // save at about 700 ms.
    _draftTimer.start();
}

QString LocalSocialRepository::draftFor(const QString& key) const {
    // Looks up without inserting, so asking for a missing draft leaves no empty entry to be saved.
    const auto it = _drafts.find(key);
    return it == _drafts.end() ? QString() : it->second;
}

QCoro::Task<std::vector<AttachmentDraft>> LocalSocialRepository::postDraftImages() {
    // Hands out a copy, so the caller can change or move its list while the kept one stays.
    co_return std::vector<AttachmentDraft>(_postDraftImages);
}

QCoro::Task<void> LocalSocialRepository::setPostDraftImages(std::vector<AttachmentDraft> drafts) {
    // Replaces the whole list instead of adding to it. These drafts aren't part of the document
    // _persist writes, so no save follows.
    _postDraftImages = std::move(drafts);
    co_return;
}

QCoro::Task<void> LocalSocialRepository::clearPostDraftImages() {
    _postDraftImages.clear();
    co_return;
}

QCoro::Task<void> LocalSocialRepository::flush() {
    // Stopped first, so the timer doesn't save the same state again afterwards.
    _draftTimer.stop();
    _persist();
    co_return;
}

std::optional<QString> LocalSocialRepository::localPersistenceError() const {
    return _lastSaveError;
}

void LocalSocialRepository::disposeOwnState() {
    _draftTimer.stop();
    // _persist does nothing once isDisposed() is true, so this has to run before that flag is set.
    _persist();
}

}  // namespace corvena::repository::local
