#include "turn_relay.h"

#include <QMessageAuthenticationCode>
#include <QNetworkInterface>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QUdpSocket>
#include <stdexcept>

#include "child_process.h"

namespace corvena::testserver {

namespace {

QByteArray randomSecret() {
    QByteArray raw(24, Qt::Uninitialized);
    for (char& byte : raw) {
        byte = static_cast<char>(QRandomGenerator::system()->bounded(256));
    }
    return raw.toHex();
}

// coturn listens on TCP too, on the same port number as on UDP.
quint16 freeUdpAndTcpPort(const QHostAddress& address) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        QUdpSocket udp;
        QTcpServer tcp;
        if (udp.bind(address, 0) && tcp.listen(address, udp.localPort())) {
            return udp.localPort();
        }
    }
    throw std::runtime_error("no free port for the TURN relay");
}

// Each of coturn's relay threads opens a TCP listener of its own.
constexpr int kRelayThreads = 2;

// coturn says its UDP listener opened before its TCP listeners do, and while a
// TCP listener cannot bind it retries for a minute and answers nothing at all.
bool listening(const QByteArray& log) {
    if (log.contains("Cannot bind")) {
        const qsizetype from = log.indexOf("Cannot bind");
        throw std::runtime_error("turnserver cannot listen: " +
                                 log.mid(from, log.indexOf('\n', from) - from).toStdString());
    }
    return log.contains("UDP listener opened on") && log.count("TCP listener opened on") >= kRelayThreads;
}

// Where relayed packets leave from. The media server gathers no loopback
// candidates (it takes the machine's interface addresses) and answers no
// connectivity check that comes from a loopback address, so a relay that
// listens on loopback relays from the first interface address instead.
QString relayAddressFor(const QHostAddress& listening) {
    if (!listening.isLoopback()) {
        return listening.toString();
    }
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning) ||
            flags.testFlag(QNetworkInterface::IsLoopBack)) {
            continue;
        }
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol) {
                return entry.ip().toString();
            }
        }
    }
    return listening.toString();
}

}  // namespace

class TurnRelay::Process {
public:
    Process(const TurnRelayOptions& options, const QByteArray& secret) {
        const QString program = ChildProcess::locate(options.program, QStringLiteral("turnserver"));
        _port = options.port != 0 ? options.port : freeUdpAndTcpPort(options.address);
        _host = options.address.toString();
        // Relayed ports: a window of their own, so that parallel relays and
        // media servers keep apart.
        const int firstRelayPort = 49152 + (_port % 80) * 200;
        const QString config = _turn.write(
            QStringLiteral("turnserver.conf"),
            QStringLiteral("listening-ip=%1\nrelay-ip=%9\nlistening-port=%2\nmin-port=%3\nmax-port=%4\n"
                           "realm=%5\nuse-auth-secret\nstatic-auth-secret=%6\nfingerprint\n"
                           "no-tls\nno-dtls\nno-cli\nno-multicast-peers\nallow-loopback-peers\n"
                           "relay-threads=%10\nno-software-attribute\nlog-file=stdout\nsimple-log\nverbose\n"
                           "pidfile=%7\nuserdb=%8\n")
                .arg(_host)
                .arg(_port)
                .arg(firstRelayPort)
                .arg(firstRelayPort + 199)
                .arg(options.realm, QString::fromLatin1(secret), _turn.filePath(QStringLiteral("turn.pid")),
                     _turn.filePath(QStringLiteral("turndb")), relayAddressFor(options.address))
                .arg(kRelayThreads));
        // The log is read for the allocations; CORVENA_TURN_LOG names a file that keeps it.
        _turn.start(program, {QStringLiteral("-c"), config}, listening, "CORVENA_TURN_LOG",
                    [this](const QByteArray& text) {
                        _allocations += static_cast<int>(text.count("ALLOCATE processed, success"));
                    });
    }

    QString url(const char* transport) const {
        return QStringLiteral("turn:%1:%2?transport=%3").arg(_host).arg(_port).arg(QLatin1String(transport));
    }
    int allocations() const { return _allocations; }
    quint16 port() const { return _port; }

private:
    int _allocations = 0;  // before the process, whose log handler counts into it
    ChildProcess _turn;
    QString _host;
    quint16 _port = 0;
};

TurnRelay::TurnRelay(TurnRelayOptions options) : _options(std::move(options)), _secret(randomSecret()) {}

TurnRelay::~TurnRelay() = default;

bool TurnRelay::available() {
    if (!_tried) {
        _tried = true;
        // A port found free may be taken before the relay binds it: another one is tried.
        for (int attempt = 0; attempt < (_options.port != 0 ? 1 : 3) && !_process; ++attempt) {
            try {
                _process = std::make_unique<Process>(_options, _secret);
            } catch (const std::exception& failure) {
                _failure = QString::fromUtf8(failure.what());
            }
        }
    }
    return _process != nullptr;
}

Json TurnRelay::iceServer(const QDateTime& expiry, const QString& name) {
    if (!available()) {
        return Json::object();
    }
    const QByteArray user = QByteArray::number(expiry.toSecsSinceEpoch()) + ':' + name.toUtf8();
    const QByteArray password =
        QMessageAuthenticationCode::hash(user, _secret, QCryptographicHash::Sha1).toBase64();
    return Json{{"urls", Json::array({_process->url("udp").toStdString()})},
                {"username", user.toStdString()},
                {"credential", password.toStdString()}};
}

quint16 TurnRelay::port() const {
    return _process ? _process->port() : 0;
}

int TurnRelay::allocations() const {
    return _process ? _process->allocations() : 0;
}

}  // namespace corvena::testserver
