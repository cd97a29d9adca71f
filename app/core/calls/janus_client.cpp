/*
 * Runs one signalling session with a Janus server over a WebSocket and turns the VideoRoom
 * plugin's JSON into plain structs. A caller opens the session first, then attaches handles and
 * sends messages on them. Requests get a numbered transaction and wait in a shared map until the
 * matching answer, a time-out or a closed socket settles them. Whatever arrives without a waiting
 * request is passed on as a signal. The session id, zero while no session is open, decides what is
 * stamped on outgoing messages and whether a closed socket counts as a loss.
 */
#include "core/calls/janus_client.h"

#include <QJsonDocument>
#include <QNetworkRequest>
#include <QPointer>

#include "core/calls/rtc_engine.h"

namespace corvena::calls {

namespace {

// The limit applies to each wait on its own: open() waits once for the socket and once for the
// session, so it can take up to 16 seconds before it fails.
constexpr std::chrono::milliseconds kRequestLimit{8000};

// Janus's error codes for a token it does not take, and the VideoRoom's for
// a join the room's list does not allow.
bool refusesToken(int code) {
    return code == 403 || code == 433;
}

}  // namespace

// The keep-alive stops the server from ending a session that has gone quiet. Its fixed transaction
// name can never match a waiting request, since those are named "t" plus a number.
JanusClient::JanusClient(QObject* parent) : QObject(parent) {
    _keepAlive.setInterval(5000);
    connect(&_keepAlive, &QTimer::timeout, this, [this] {
        send(QJsonObject{{QStringLiteral("janus"), QStringLiteral("keepalive")},
                         {QStringLiteral("transaction"), QStringLiteral("keepalive")}});
    });
    connect(&_socket, &QWebSocket::textMessageReceived, this, &JanusClient::received);
    // Requests still waiting fail here at once instead of running into their time-out. The loss is
    // reported only when a session existed and close() was not the cause, so a connection that
    // never got as far as a session fails through open() alone.
    connect(&_socket, &QWebSocket::disconnected, this, [this] {
        _keepAlive.stop();
        failPending(std::make_exception_ptr(RtcException(rtc_error::kFailed, "the media server closed")));
        const bool wasOpen = _session != 0;
        _session = 0;
        if (wasOpen && !_closing) {
            emit lost();
        }
    });
}

JanusClient::~JanusClient() {
    _closing = true;
    _keepAlive.stop();
    // The socket's signals are cut before the abort, since the disconnected handler would
    // otherwise run on a half-destroyed object, fail the waiting requests and resume their
    // callers.
    _socket.disconnect(this);
    _socket.abort();
    // Waiting requests are dropped, not resumed: their callers are being torn down with us.
    _pending.clear();
}

// Waits for whichever comes first of connected, socket error and time-out, all three reporting
// into one shared result, and then creates the session. The session id is known only once that
// second answer has arrived, so isOpen() stays false until then.
QCoro::Task<> JanusClient::open(QUrl url, QString token) {
    _token = std::move(token);
    auto connected = std::make_shared<api::AsyncResult<bool>>();
    const auto onConnected =
        connect(&_socket, &QWebSocket::connected, this, [connected] { connected->setValue(true); });
    const auto onError = connect(
        &_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
        [connected, this](QAbstractSocket::SocketError) {
            connected->setError(std::make_exception_ptr(RtcException(
                rtc_error::kFailed, "media server unreachable: " + _socket.errorString().toStdString())));
        });
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, this, [connected] {
        connected->setError(
            std::make_exception_ptr(RtcException(rtc_error::kFailed, "media server time-out")));
    });
    limit.start(kRequestLimit);
    QNetworkRequest address(url);
    address.setRawHeader("Sec-WebSocket-Protocol", "janus-protocol");
    _socket.open(address);
    const QPointer<JanusClient> self(this);
    std::exception_ptr failure;
    // The failure is kept rather than thrown on at once, because the two temporary socket handlers
    // must be disconnected first. Left connected, they would still be there at the next open().
    try {
        auto waiting = api::AsyncResult<bool>::wait(connected);
        co_await waiting;
    } catch (...) {
        failure = std::current_exception();
    }
    // The client may have been destroyed during the wait. No member may be touched then, and the
    // call ends without an error.
    if (!self) {
        co_return;
    }
    disconnect(onConnected);
    disconnect(onError);
    if (failure) {
        std::rethrow_exception(failure);
    }
    // The session id is still zero here, so send() leaves "session_id" out, as a request that
    // creates a session needs.
    auto creating = request(QJsonObject{{QStringLiteral("janus"), QStringLiteral("create")}}, kRequestLimit);
    const QJsonObject answer = co_await std::move(creating);
    _session = answer.value(QStringLiteral("data")).toObject().value(QStringLiteral("id")).toInteger();
    _keepAlive.start();
}

QCoro::Task<qint64> JanusClient::attach() {
    auto attaching =
        request(QJsonObject{{QStringLiteral("janus"), QStringLiteral("attach")},
                            {QStringLiteral("plugin"), QStringLiteral("janus.plugin.videoroom")}},
                kRequestLimit);
    const QJsonObject answer = co_await std::move(attaching);
    co_return answer.value(QStringLiteral("data")).toObject().value(QStringLiteral("id")).toInteger();
}

// Sends a body to the plugin behind the handle and returns the plugin's data with any session
// description. Errors can come at two levels: request() throws those of the server itself, while
// the plugin's own arrive inside an otherwise normal answer and are recognised here by
// "error_code".
QCoro::Task<JanusReply> JanusClient::message(qint64 handle, QJsonObject body, QJsonObject jsep) {
    QJsonObject message{{QStringLiteral("janus"), QStringLiteral("message")},
                        {QStringLiteral("handle_id"), handle},
                        {QStringLiteral("body"), body}};
    if (!jsep.isEmpty()) {
        message.insert(QStringLiteral("jsep"), jsep);
    }
    auto asking = request(std::move(message), kRequestLimit);
    const QJsonObject answer = co_await std::move(asking);
    const QJsonObject data =
        answer.value(QStringLiteral("plugindata")).toObject().value(QStringLiteral("data")).toObject();
    if (data.contains(QStringLiteral("error_code"))) {
        const int code = data.value(QStringLiteral("error_code")).toInt();
        const std::string text = data.value(QStringLiteral("error")).toString().toStdString();
        throw RtcException(refusesToken(code) ? rtc_error::kInvalidToken : rtc_error::kFailed,
                           "media room: " + text);
    }
    co_return JanusReply{data, answer.value(QStringLiteral("jsep")).toObject()};
}

void JanusClient::trickle(qint64 handle, int mline, const QString& candidate) {
    send(QJsonObject{{QStringLiteral("janus"), QStringLiteral("trickle")},
                     {QStringLiteral("handle_id"), handle},
                     {QStringLiteral("transaction"), QStringLiteral("trickle")},
                     {QStringLiteral("candidate"), QJsonObject{{QStringLiteral("sdpMLineIndex"), mline},
                                                               {QStringLiteral("candidate"), candidate}}}});
}

// Tells the server that no more candidates will follow for this handle. received() reads the same
// "completed" mark in the other direction.
void JanusClient::trickleDone(qint64 handle) {
    send(QJsonObject{{QStringLiteral("janus"), QStringLiteral("trickle")},
                     {QStringLiteral("handle_id"), handle},
                     {QStringLiteral("transaction"), QStringLiteral("trickle")},
                     {QStringLiteral("candidate"), QJsonObject{{QStringLiteral("completed"), true}}}});
}

void JanusClient::detach(qint64 handle) {
    send(QJsonObject{{QStringLiteral("janus"), QStringLiteral("detach")},
                     {QStringLiteral("handle_id"), handle},
                     {QStringLiteral("transaction"), QStringLiteral("detach")}});
}

// The order matters: the destroy message has to go out while the session id is still set, because
// send() stamps it on. The id is cleared before the socket closes, so the disconnected handler
// finds no open session and stays silent.
void JanusClient::close() {
    _closing = true;
    _keepAlive.stop();
    if (_session != 0) {
        send(QJsonObject{{QStringLiteral("janus"), QStringLiteral("destroy")},
                         {QStringLiteral("transaction"), QStringLiteral("destroy")}});
    }
    _session = 0;
    _socket.close();
    failPending(std::make_exception_ptr(RtcException(rtc_error::kFailed, "the media link was closed")));
}

// Registers the transaction before sending, then suspends until received(), failPending() or the
// timer settles the shared result. The first request is "t1", the next "t2", and the number is not
// reset when the client is reopened.
QCoro::Task<QJsonObject> JanusClient::request(QJsonObject message, std::chrono::milliseconds limit) {
    const QString transaction = QStringLiteral("t%1").arg(++_nextTransaction);
    auto pending = std::make_shared<Pending>();
    _pending[transaction] = pending;
    message.insert(QStringLiteral("transaction"), transaction);
    send(std::move(message));
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, [pending] {
        pending->setError(std::make_exception_ptr(RtcException(rtc_error::kFailed, "media server time-out")));
    });
    timer.start(limit);
    const QPointer<JanusClient> self(this);
    std::exception_ptr failure;
    QJsonObject answer;
    try {
        auto waiting = Pending::wait(pending);
        answer = co_await waiting;
    } catch (...) {
        failure = std::current_exception();
    }
    // The entry is removed on success and failure alike, so an answer that comes after the
    // time-out no longer finds a waiting request. After failPending() the map is already empty and
    // the erase does nothing.
    if (self) {
        _pending.erase(transaction);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (answer.value(QStringLiteral("janus")).toString() == u"error") {
        const QJsonObject error = answer.value(QStringLiteral("error")).toObject();
        const int code = error.value(QStringLiteral("code")).toInt();
        throw RtcException(refusesToken(code) ? rtc_error::kInvalidToken : rtc_error::kFailed,
                           "media server: " + error.value(QStringLiteral("reason")).toString().toStdString());
    }
    co_return answer;
}

void JanusClient::send(QJsonObject message) {
    if (_session != 0) {
        message.insert(QStringLiteral("session_id"), _session);
    }
    message.insert(QStringLiteral("token"), _token);
    _socket.sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

// Routes one incoming text by its kind and transaction. Text that is not a JSON object reads as an
// empty one, matches nothing below and is dropped.
void JanusClient::received(const QString& text) {
    const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
    const QString kind = message.value(QStringLiteral("janus")).toString();
    const QString transaction = message.value(QStringLiteral("transaction")).toString();
    const qint64 handle = message.value(QStringLiteral("sender")).toInteger();
    // A plugin request is first acknowledged and answered later under the same transaction.
    // Settling "t3" on its acknowledgement would hand the caller an empty reply and turn the real
    // answer into an unrelated event.
    if (kind == u"ack") {
        return;
    }
    if (const auto found = _pending.find(transaction); found != _pending.end()) {
        // The result is held by a copy of the pointer, since settling it may resume request(),
        // which erases the map entry.
        auto pending = found->second;
        pending->setValue(message);
        return;
    }
    if (kind == u"event") {
        emit event(
            handle,
            message.value(QStringLiteral("plugindata")).toObject().value(QStringLiteral("data")).toObject(),
            message.value(QStringLiteral("jsep")).toObject());
    } else if (kind == u"trickle") {
        const QJsonObject candidate = message.value(QStringLiteral("candidate")).toObject();
        if (!candidate.value(QStringLiteral("completed")).toBool()) {
            emit remoteCandidate(handle, candidate.value(QStringLiteral("sdpMLineIndex")).toInt(),
                                 candidate.value(QStringLiteral("candidate")).toString());
        }
    } else if (kind == u"webrtcup") {
        emit webrtcUp(handle);
    } else if (kind == u"hangup") {
        emit hangup(handle, message.value(QStringLiteral("reason")).toString());
    } else if (kind == u"timeout") {
        // The session ended on the server while the socket may still be open. Clearing the id
        // first means that a later disconnect does not report the loss a second time.
        _session = 0;
        emit lost();
    }
}

void JanusClient::failPending(const std::exception_ptr& failure) {
    // The map is emptied before anyone is told, because a resumed caller may erase from it or add
    // a new request while this loop is running.
    auto pending = std::exchange(_pending, {});
    for (auto& [transaction, result] : pending) {
        result->setError(failure);
    }
}

// Numeric ids become decimal text, so 1234 and "1234" compare equal everywhere else. A missing
// value reads as "0".
QString janusIdText(const QJsonValue& value) {
    return value.isString() ? value.toString() : QString::number(value.toInteger());
}

JanusRoomNews readRoomNews(const QJsonObject& data) {
    JanusRoomNews news;
    const QString kind = data.value(QStringLiteral("videoroom")).toString();
    news.destroyed = kind == u"destroyed";
    // Talk events carry nothing else of interest, so they return early. A missing level counts as
    // 127, the quiet end of the scale.
    if (kind == u"talking" || kind == u"stopped-talking") {
        news.talker = janusIdText(data.value(QStringLiteral("id")));
        news.talking = kind == u"talking";
        news.level = data.value(QStringLiteral("audio-level-dBov-avg")).toDouble(127);
        return news;
    }
    const auto memberOf = [](const QJsonObject& entry) {
        return JanusMember{janusIdText(entry.value(QStringLiteral("id"))),
                           entry.value(QStringLiteral("display")).toString(),
                           entry.value(QStringLiteral("streams")).toArray()};
    };
    for (const QJsonValue& entry : data.value(QStringLiteral("publishers")).toArray()) {
        news.publishers.push_back(memberOf(entry.toObject()));
    }
    for (const QJsonValue& entry : data.value(QStringLiteral("attendees")).toArray()) {
        news.attendees.push_back(memberOf(entry.toObject()));
    }
    if (data.contains(QStringLiteral("joining"))) {
        news.attendees.push_back(memberOf(data.value(QStringLiteral("joining")).toObject()));
    }
    if (data.contains(QStringLiteral("display")) && data.contains(QStringLiteral("id"))) {
        news.renamed = memberOf(data);
    }
    // The others hear "kicked"; the member put out hears its own leaving.
    news.removed = data.value(QStringLiteral("leaving")).toString() == u"ok" &&
                   data.value(QStringLiteral("reason")).toString() == u"kicked";
    // Each key holds the id of the member concerned, except that "ok" stands for this handle's own
    // action and names nobody. So "leaving": 1234 adds "1234" to the left list, while "leaving":
    // "ok" adds nothing.
    for (const auto& [key, ids] : {std::pair{"unpublished", &news.unpublished},
                                   std::pair{"leaving", &news.left}, std::pair{"kicked", &news.kicked}}) {
        const QJsonValue gone = data.value(QLatin1String(key));
        if (!gone.isUndefined() && gone.toString() != u"ok") {
            ids->push_back(janusIdText(gone));
        }
    }
    return news;
}

}  // namespace corvena::calls
