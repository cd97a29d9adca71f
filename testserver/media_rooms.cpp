/*
 * Runs a Janus child process and drives its VideoRoom plugin over one WebSocket. The first call
 * that needs the server goes through available() to start(), which launches the process, then
 * opens the service's link, then the optional TURN relay. Room calls send a JSON body through
 * Control, whose worker thread queues it until Janus has granted a session and a handle, and match
 * the answer by its transaction. The token secret and admin key are made once per object and
 * shared between the written configuration and later requests; `_roomSecrets` records which rooms
 * are open.
 */
#include "media_rooms.h"

#include <QDir>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <future>
#include <mutex>
#include <stdexcept>

#include "child_process.h"
#include "media_admin.h"
#include "worker_answer.h"

namespace corvena::testserver {

namespace {

constexpr const char* kLibraries = "/usr/lib/x86_64-linux-gnu/janus";
constexpr const char* kPlugin = "janus.plugin.videoroom";

// The text is hex, so 16 bytes give 32 characters, and it needs no escaping inside the quoted
// configuration strings.
QString randomText(int bytes) {
    QByteArray raw(bytes, Qt::Uninitialized);
    for (char& byte : raw) {
        byte = static_cast<char>(QRandomGenerator::system()->bounded(256));
    }
    return QString::fromLatin1(raw.toHex());
}

// Listening on port 0 lets the system choose. The probe closes on return, which releases the port
// for Janus to bind.
quint16 freePort(const QHostAddress& address) {
    QTcpServer probe;
    if (!probe.listen(address, 0)) {
        throw std::runtime_error("no free port for the media server");
    }
    return probe.serverPort();
}

// Janus's library folder: the multiarch path, or the one beside the program.
QString libraryFolder(const QString& program) {
    if (QDir(QString::fromLatin1(kLibraries)).exists()) {
        return QString::fromLatin1(kLibraries);
    }
    // "/opt/janus/bin/janus" leads to "/opt/janus/lib/janus".
    QDir beside = QFileInfo(program).dir();
    beside.cdUp();
    return beside.filePath(QStringLiteral("lib/janus"));
}

}  // namespace

// --- The media server process ---------------------------------------------------------

class MediaRooms::Process {
public:
    // Ports and secrets must be settled before the configuration is written, and the files must
    // exist before Janus starts. An exception here ends in MediaRooms::start(), which keeps its
    // text as the failure.
    Process(const MediaRoomsOptions& options, const QByteArray& tokenSecret, const QString& adminKey) {
        const QString program = ChildProcess::locate(options.program, QStringLiteral("janus"));
        const QString libraries = libraryFolder(program);
        QDir folder(_janus.path());
        // Only the VideoRoom plugin and the WebSocket transport are loaded.
        for (const auto& [sub, library] :
             {std::pair{QStringLiteral("plugins"), QStringLiteral("libjanus_videoroom.so")},
              std::pair{QStringLiteral("transports"), QStringLiteral("libjanus_websockets.so")}}) {
            folder.mkpath(sub);
            // The plugin and transport folders in the configuration point here, so Janus finds
            // just the linked library in each.
            QFile::link(libraries + u'/' + sub + u'/' + library, folder.filePath(sub + u'/' + library));
        }
        _port = freePort(options.address);
        const QString address = options.address.toString();
        // The Admin API answers on loopback only, to the secret of this start.
        const quint16 adminPort = freePort(QHostAddress::LocalHost);
        _adminSecret = randomText(16);
        // The media ports: a window above the WebSocket port keeps parallel servers apart.
        const int firstMediaPort = 20000 + (_port % 400) * 100;
        // Each arg() fills the lowest numbers still left, so the chain must follow the numbers and
        // not the text: %7 comes last although it stands before %4. The token secret written here
        // has to be the one signToken() uses.
        const QString config = _janus.write(
            QStringLiteral("janus.jcfg"),
            QStringLiteral("general: {\n"
                           "  configs_folder = \"%1\"\n  plugins_folder = \"%1/plugins\"\n"
                           "  transports_folder = \"%1/transports\"\n  events_folder = \"%1/none\"\n"
                           "  loggers_folder = \"%1/none\"\n  debug_level = 4\n"
                           "  token_auth = true\n  token_auth_secret = \"%2\"\n"
                           "  session_timeout = %3\n  reclaim_session_timeout = 0\n"
                           "  admin_secret = \"%7\"\n}\n"
                           "media: {\n  rtp_port_range = \"%4-%5\"\n  no_media_timer = 2\n}\n"
                           "nat: {\n  nice_debug = false\n  ice_enforce_list = \"%6\"\n}\n")
                .arg(_janus.path(), QString::fromLatin1(tokenSecret))
                .arg(options.sessionTimeoutSeconds)
                .arg(firstMediaPort)
                .arg(firstMediaPort + 99)
                .arg(options.interfaces, _adminSecret));
        // The member WebSocket listens on the configured address, the admin one on loopback with
        // its own port.
        _janus.write(QStringLiteral("janus.transport.websockets.jcfg"),
                     QStringLiteral("general: {\n  json = \"compact\"\n  ws = true\n  ws_port = %1\n"
                                    "  ws_ip = \"%2\"\n  wss = false\n}\nadmin: {\n  admin_ws = true\n"
                                    "  admin_ws_port = %3\n  admin_ws_ip = \"127.0.0.1\"\n"
                                    "  admin_ws_acl = \"127.0.0.1\"\n  admin_wss = false\n}\n")
                         .arg(_port)
                         .arg(address)
                         .arg(adminPort));
        // With `string_ids` rooms and members are named by text, as the requests below send them.
        // The admin key is what lets admit() create rooms.
        _janus.write(
            QStringLiteral("janus.plugin.videoroom.jcfg"),
            QStringLiteral("general: {\n  string_ids = true\n  admin_key = \"%1\"\n}\n").arg(adminKey));
        // Ready once the WebSocket server runs; CORVENA_MEDIA_SERVER_LOG names a file that keeps the log.
        _janus.start(program,
                     {QStringLiteral("-C"), config, QStringLiteral("-F"), _janus.path(),
                      QStringLiteral("--disable-colors")},
                     "WebSockets thread started", "CORVENA_MEDIA_SERVER_LOG");
        _url = QStringLiteral("ws://%1:%2").arg(address).arg(_port);
        _adminUrl = QStringLiteral("ws://127.0.0.1:%1").arg(adminPort);
    }

    const QString& url() const { return _url; }
    const QString& adminUrl() const { return _adminUrl; }
    const QString& adminSecret() const { return _adminSecret; }

private:
    ChildProcess _janus;
    quint16 _port = 0;
    QString _url;
    QString _adminUrl;
    QString _adminSecret;
};

// --- The service's own link to the media server ----------------------------------------

// The WebSocket lives on a thread of its own, so that a route can wait for
// the media server's answer without running the server's event loop inside itself.
class MediaRooms::Control {
public:
    // The worker has no parent, because an object with one cannot change threads. The deletion is
    // connected before the thread starts, and open() is queued so that the socket connects on the
    // worker's thread. The constructor does not wait for the connection.
    Control(QString url, QString token) {
        _worker = new Worker(std::move(url), std::move(token));
        _worker->moveToThread(&_thread);
        QObject::connect(&_thread, &QThread::finished, _worker, &QObject::deleteLater);
        _thread.start();
        QMetaObject::invokeMethod(_worker, &Worker::open, Qt::QueuedConnection);
    }

    // The wait lets the worker be deleted on its thread, and a QThread must not be destroyed while
    // it still runs.
    ~Control() {
        _thread.quit();
        _thread.wait();
    }

    // The plugin's answer (its "plugindata"."data"); throws when there is none in time.
    Json request(Json body) {
        // Blocks the calling thread, while the worker's own event loop goes on receiving.
        return workerAnswer(_worker, std::move(body), "the media server did not answer");
    }

private:
    class Worker : public QObject {
    public:
        // The socket and timer are children, so that they move to the worker's thread with it.
        Worker(QString url, QString token)
            : _url(std::move(url)),
              _token(std::move(token)),
              _socket(QString(), QWebSocketProtocol::VersionLatest, this),
              _keepAlive(this) {
            // Must stay below the configured session timeout: with the default of 10 seconds, two
            // keep-alives fit into each period.
            _keepAlive.setInterval(4000);
            QObject::connect(&_keepAlive, &QTimer::timeout, this, [this] {
                sendRaw(Json{{"janus", "keepalive"}, {"session_id", _session}});
            });
            QObject::connect(&_socket, &QWebSocket::textMessageReceived, this, &Worker::received);
            // First step of the handshake: connected, "create", "attach", then the queued
            // requests. received() recognises the first two answers by these fixed transaction
            // names.
            QObject::connect(&_socket, &QWebSocket::connected, this, [this] {
                sendRaw(Json{{"janus", "create"}}, "create");
            });
            QObject::connect(&_socket, &QWebSocket::disconnected, this,
                             [this] { failAll("the media server closed the service's connection"); });
        }

        // Janus's WebSocket transport expects this subprotocol in the handshake.
        void open() {
            QNetworkRequest request{QUrl(_url)};
            request.setRawHeader("Sec-WebSocket-Protocol", "janus-protocol");
            _socket.open(request);
        }

        // Every request passes through the queue, so one made before the handle exists is kept and
        // goes out later in order.
        void send(const Json& body, const std::shared_ptr<std::promise<Json>>& promise) {
            _waiting.push_back({body, promise});
            flush();
        }

    private:
        struct Waiting {
            Json body;
            std::shared_ptr<std::promise<Json>> promise;
        };

        void flush() {
            // A handle of 0 means that "attach" has not succeeded yet; received() flushes again
            // once it has.
            if (_handle == 0) {
                return;
            }
            for (auto& waiting : _waiting) {
                // Requests get "q1", "q2" and so on, which cannot collide with "create", "attach"
                // or the keep-alive's "k". The promise is stored before sending, so an answer
                // finds it.
                const std::string transaction = "q" + std::to_string(++_next);
                _pending[transaction] = waiting.promise;
                sendRaw(Json{{"janus", "message"},
                             {"session_id", _session},
                             {"handle_id", _handle},
                             {"body", waiting.body}},
                        transaction);
            }
            _waiting.clear();
        }

        // With `token_auth` on, Janus checks a token on requests, so it is added here for the
        // whole link.
        void sendRaw(Json message, const std::string& transaction = "k") {
            message["transaction"] = transaction;
            message["token"] = _token.toStdString();
            _socket.sendTextMessage(QString::fromStdString(message.dump()));
        }

        void received(const QString& text) {
            // Parsing without exceptions yields a discarded value for bad text, which is no object
            // and is dropped.
            const Json message = Json::parse(text.toStdString(), nullptr, false);
            if (!message.is_object()) {
                return;
            }
            const std::string kind = message.value("janus", std::string());
            const std::string transaction = message.value("transaction", std::string());
            if (transaction == "create" && kind == "success") {
                _session = message["data"].value("id", qint64(0));
                sendRaw(Json{{"janus", "attach"}, {"session_id", _session}, {"plugin", kPlugin}}, "attach");
                return;
            }
            if (transaction == "attach" && kind == "success") {
                _handle = message["data"].value("id", qint64(0));
                // Keep-alives need the session id, so the timer starts only now; the requests that
                // waited follow.
                _keepAlive.start();
                flush();
                return;
            }
            if (kind == "error" && (transaction == "create" || transaction == "attach")) {
                failAll("the media server refused the service: " + message.dump());
                return;
            }
            const auto found = _pending.find(transaction);
            // An "ack" only says that the request was taken; its promise stays pending for the
            // "event" that carries the result. Messages with an unknown transaction, such as
            // keep-alive answers, are ignored.
            if (found == _pending.end() || kind == "ack") {
                return;
            }
            if (kind == "success" || kind == "event") {
                found->second->set_value(
                    message.value("plugindata", Json::object()).value("data", Json::object()));
            } else {
                // A refusal settles the promise with an "error" object and not with an exception.
                found->second->set_value(Json{{"error", message.dump()}});
            }
            // A promise may be settled once only, so it leaves the map as soon as it has its
            // value.
            _pending.erase(found);
        }

        // Settles the requests already sent and those still queued, so that no caller has to sit
        // out its time limit. Both containers are cleared to keep a promise from being settled
        // twice.
        void failAll(const std::string& why) {
            for (auto& [transaction, promise] : _pending) {
                promise->set_value(Json{{"error", why}});
            }
            _pending.clear();
            for (auto& waiting : _waiting) {
                waiting.promise->set_value(Json{{"error", why}});
            }
            _waiting.clear();
        }

        QString _url;
        QString _token;
        QWebSocket _socket;
        QTimer _keepAlive;
        qint64 _session = 0;
        // 0 until "attach" succeeds; flush() uses it as the sign that requests may go out.
        qint64 _handle = 0;
        quint64 _next = 0;
        std::vector<Waiting> _waiting;
        std::map<std::string, std::shared_ptr<std::promise<Json>>> _pending;
    };

    QThread _thread;
    Worker* _worker = nullptr;  // deleted on its thread when the thread ends
};

// --- Rooms ------------------------------------------------------------------------------

MediaRooms::MediaRooms(MediaRoomsOptions options)
    : _options(std::move(options)), _tokenSecret(randomText(24).toLatin1()), _adminKey(randomText(16)) {}

// Defined here because Process and Control are incomplete in the header. Members go in reverse
// order of declaration, so the relay, the admin link and the control link end before the process.
MediaRooms::~MediaRooms() = default;

// Tries once per object: after a failed start, later calls return false at once and `_failure`
// keeps the reason.
bool MediaRooms::available() {
    if (!_tried) {
        _tried = true;
        start();
    }
    return _control != nullptr;
}

// The process comes first because the link needs its address. An exception from any step, the
// relay's included, drops the link and then the process, so `_control` alone tells whether the
// service is available.
bool MediaRooms::start() {
    try {
        _process = std::make_unique<Process>(_options, _tokenSecret, _adminKey);
        // The link sends this one token with all its messages, hence the long life of seven days.
        _control =
            std::make_unique<Control>(_process->url(), signToken(QDateTime::currentDateTimeUtc().addDays(7)));
        if (_options.turnRelay) {
            // Without coturn members reach the media server directly only.
            _turn = std::make_unique<TurnRelay>(TurnRelayOptions{{}, _options.address});
        }
        return true;
    } catch (const std::exception& failure) {
        _failure = QString::fromUtf8(failure.what());
        _control.reset();
        _process.reset();
        return false;
    }
}

QString MediaRooms::signToken(const QDateTime& expiry) const {
    // Janus's signed tokens: "<expiry>,janus,<plugin>:<base64 HMAC-SHA1 of the part before the colon>".
    const QByteArray data = QByteArray::number(expiry.toSecsSinceEpoch()) + ",janus," + kPlugin;
    // Janus holds the same secret, so it can verify a token without having been told of it before.
    const QByteArray signature =
        QMessageAuthenticationCode::hash(data, _tokenSecret, QCryptographicHash::Sha1).toBase64();
    // An expiry of 1700000000 gives "1700000000,janus,janus.plugin.videoroom:" followed by the
    // signature.
    return QString::fromLatin1(data + ':' + signature);
}

// An empty result means that the token was let in. `publishers` counts only when this call creates
// the room; later calls just add their token.
std::optional<QString> MediaRooms::admit(const QString& room, int publishers, const QString& token) {
    if (!available()) {
        return QStringLiteral("媒体服务不可用：") + _failure;
    }
    const std::string name = room.toStdString();
    const std::string key = _adminKey.toStdString();
    Json answer;
    auto found = _roomSecrets.find(room);
    if (found == _roomSecrets.end()) {
        const QString secret = randomText(16);
        // The list of allowed tokens makes the room refuse others, so a validly signed token alone
        // does not open it.
        answer = _control->request(Json{{"request", "create"},
                                        {"room", name},
                                        {"admin_key", key},
                                        {"secret", secret.toStdString()},
                                        {"is_private", true},
                                        {"publishers", publishers},
                                        {"allowed", Json::array({token.toStdString()})},
                                        {"audiocodec", "opus"},
                                        {"videocodec", "h264,vp8"},
                                        {"h264_profile", "42e01f"},
                                        {"opus_fec", true},
                                        {"audiolevel_event", true},
                                        {"audio_active_packets", 25},
                                        {"audio_level_average", 28},
                                        {"notify_joining", true},
                                        {"bitrate", 1'500'000},
                                        {"fir_freq", 3}});
        if (answer.value("videoroom", std::string()) == "created") {
            // The secret is kept only once the room exists, so after a refusal the next call tries
            // to create it again.
            _roomSecrets.emplace(room, secret);
            return std::nullopt;
        }
    } else {
        // "add" extends the list, so members admitted earlier keep their access.
        answer = _control->request(Json{{"request", "allowed"},
                                        {"room", name},
                                        {"secret", found->second.toStdString()},
                                        {"action", "add"},
                                        {"allowed", Json::array({token.toStdString()})}});
        if (answer.value("videoroom", std::string()) == "success") {
            return std::nullopt;
        }
    }
    return QStringLiteral("媒体服务拒绝了房间：") + QString::fromStdString(answer.dump());
}

// Also empty after a failed start, which drops the process.
QString MediaRooms::url() const {
    return _process ? _process->url() : QString();
}

MediaServerAdmin* MediaRooms::admin() {
    // May start the media server. When available() is true the process exists, so its address and
    // secret can be read.
    if (!_admin && available()) {
        _admin = std::make_unique<MediaServerAdmin>(_process->adminUrl(), _process->adminSecret());
    }
    return _admin.get();
}

Json MediaRooms::iceServers(const QDateTime& expiry, const QString& name) {
    Json servers = Json::array();
    // Does not start anything: before the first start, or without a running relay, the list is
    // empty.
    if (TurnRelay* relay = turnRelay()) {
        servers.push_back(relay->iceServer(expiry, name));
    }
    return servers;
}

// Starts the media server if needed; an empty object means that it is unavailable.
Json MediaRooms::listParticipants(const QString& room) {
    if (!available()) {
        return Json::object();
    }
    return _control->request(Json{{"request", "listparticipants"}, {"room", room.toStdString()}});
}

void MediaRooms::kick(const QString& room, const QString& id) {
    const auto found = _roomSecrets.find(room);
    // Neither an unknown room nor a missing link starts the media server here.
    if (found == _roomSecrets.end() || !_control) {
        return;
    }
    _control->request(Json{{"request", "kick"},
                           {"room", room.toStdString()},
                           {"secret", found->second.toStdString()},
                           {"id", id.toStdString()}});
}

void MediaRooms::close(const QString& room) {
    const auto found = _roomSecrets.find(room);
    if (found == _roomSecrets.end() || !_control) {
        return;
    }
    _control->request(
        Json{{"request", "destroy"}, {"room", room.toStdString()}, {"secret", found->second.toStdString()}});
    // Erased after the request, so an exception leaves the secret in place for another close().
    // Afterwards admit() creates the room anew under a fresh secret.
    _roomSecrets.erase(found);
}

}  // namespace corvena::testserver
