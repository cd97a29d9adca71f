/*
 * Talks to the admin API of Janus over a WebSocket and offers it to callers as plain blocking
 * calls. request() hands a message to the Worker through workerAnswer, and the Worker tags it with
 * a transaction name, opens the socket if needed and keeps a promise under that name until the
 * reply with the same name arrives. handles() and handleInfo() are built on request() and pick
 * their part out of the reply.
 */
#include "media_admin.h"

#include <QNetworkRequest>
#include <QThread>
#include <QUrl>
#include <QWebSocket>
#include <future>
#include <map>
#include <stdexcept>

#include "worker_answer.h"

namespace corvena::testserver {

// The socket lives on a thread of its own, so that a caller on the server's
// thread can wait for the answer.
class MediaServerAdmin::Worker : public QObject {
public:
    using Answer = std::shared_ptr<std::promise<Json>>;

    // The socket is made a child of the worker so that moveToThread takes it along to the worker's
    // thread.
    Worker(QString url, QString secret)
        : _url(std::move(url)),
          _secret(std::move(secret)),
          _socket(QString(), QWebSocketProtocol::VersionLatest, this) {
        QObject::connect(&_socket, &QWebSocket::connected, this, &Worker::flush);
        QObject::connect(&_socket, &QWebSocket::textMessageReceived, this, &Worker::received);
        QObject::connect(&_socket, &QWebSocket::disconnected, this,
                         [this] { failAll("the media server closed the admin connection"); });
    }

    // Transactions are named "a1", "a2" and so on. The message is queued first in every case: a
    // connected socket sends it now, an unconnected one is opened, and one still connecting needs
    // nothing, because flush runs on connected. After a lost connection the next send opens a new
    // one.
    void send(Json body, Answer answer) {
        const std::string transaction = "a" + std::to_string(++_next);
        body["transaction"] = transaction;
        body["admin_secret"] = _secret.toStdString();
        _pending[transaction] = std::move(answer);
        _unsent.push_back(std::move(body));
        if (_socket.state() == QAbstractSocket::ConnectedState) {
            flush();
        } else if (_socket.state() == QAbstractSocket::UnconnectedState) {
            QNetworkRequest request{QUrl(_url)};
            // Janus takes admin messages only on a connection that asks for this subprotocol.
            request.setRawHeader("Sec-WebSocket-Protocol", "janus-admin-protocol");
            _socket.open(request);
        }
    }

private:
    void flush() {
        for (const Json& body : _unsent) {
            _socket.sendTextMessage(QString::fromStdString(body.dump()));
        }
        _unsent.clear();
    }

    void received(const QString& text) {
        // With exceptions turned off, malformed text gives a discarded value, which is not an
        // object and is dropped below.
        const Json message = Json::parse(text.toStdString(), nullptr, false);
        if (!message.is_object()) {
            return;
        }
        // A message without a transaction looks up the empty name, which is never a key, and is
        // ignored.
        const auto found = _pending.find(message.value("transaction", std::string()));
        if (found == _pending.end()) {
            return;
        }
        found->second->set_value(message);
        // A promise can be set only once, so its entry goes as soon as it is answered.
        _pending.erase(found);
    }

    // Answers the waiting callers in the shape of a Janus error, so request() throws with this
    // reason. The unsent messages go too, since their promises have just been answered.
    void failAll(const std::string& why) {
        for (auto& [transaction, answer] : _pending) {
            answer->set_value(Json{{"janus", "error"}, {"error", {{"reason", why}}}});
        }
        _pending.clear();
        _unsent.clear();
    }

    QString _url;
    QString _secret;
    QWebSocket _socket;
    quint64 _next = 0;
    std::vector<Json> _unsent;
    std::map<std::string, Answer> _pending;
};

MediaServerAdmin::MediaServerAdmin(QString url, QString secret)
    : _thread(std::make_unique<QThread>()), _worker(new Worker(std::move(url), std::move(secret))) {
    // Works only because the worker has no parent. It is deleted through deleteLater when its
    // thread finishes.
    _worker->moveToThread(_thread.get());
    QObject::connect(_thread.get(), &QThread::finished, _worker, &QObject::deleteLater);
    _thread->start();
}

MediaServerAdmin::~MediaServerAdmin() {
    _thread->quit();
    // A QThread must not be destroyed while it still runs, so the destructor blocks until the loop
    // has ended.
    _thread->wait();
}

Json MediaServerAdmin::request(Json body) {
    Json message = workerAnswer(_worker, std::move(body), "the media server's admin API did not answer");
    if (message.value("janus", std::string()) != "success") {
        throw std::runtime_error("the media server's admin API refused: " + message.dump());
    }
    return message;
}

// Gives (session, handle) pairs, with one request for the session list and one more for each
// session: three sessions take four requests.
std::vector<std::pair<qint64, qint64>> MediaServerAdmin::handles() {
    std::vector<std::pair<qint64, qint64>> out;
    const Json sessions = request(Json{{"janus", "list_sessions"}}).value("sessions", Json::array());
    for (const Json& session : sessions) {
        const qint64 id = session.get<qint64>();
        Json listed;
        try {
            listed = request(Json{{"janus", "list_handles"}, {"session_id", id}});
        } catch (const std::runtime_error&) {
            continue;  // the session ended meanwhile
        }
        for (const Json& handle : listed.value("handles", Json::array())) {
            out.emplace_back(id, handle.get<qint64>());
        }
    }
    return out;
}

// A reply without "info" gives an empty object, while a refusal throws from request().
Json MediaServerAdmin::handleInfo(qint64 session, qint64 handle) {
    return request(Json{{"janus", "handle_info"}, {"session_id", session}, {"handle_id", handle}})
        .value("info", Json::object());
}

}  // namespace corvena::testserver
