#include "turn_relay.h"

#include <sys/prctl.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <csignal>
#include <stdexcept>

namespace corvena::testserver {

namespace {

QByteArray randomSecret() {
    QByteArray raw(24, Qt::Uninitialized);
    for (char& byte : raw) {
        byte = static_cast<char>(QRandomGenerator::system()->bounded(256));
    }
    return raw.toHex();
}

quint16 freeUdpPort(const QHostAddress& address) {
    QUdpSocket probe;
    if (!probe.bind(address, 0)) {
        throw std::runtime_error("no free port for the TURN relay");
    }
    return probe.localPort();
}

}  // namespace

class TurnRelay::Process {
public:
    Process(const TurnRelayOptions& options, const QByteArray& secret) {
        const QString program = options.program.isEmpty()
                                    ? QStandardPaths::findExecutable(QStringLiteral("turnserver"))
                                    : options.program;
        if (program.isEmpty()) {
            throw std::runtime_error("coturn is not installed (scripts/setup installs it)");
        }
        if (!_folder.isValid()) {
            throw std::runtime_error("no folder for the TURN relay's configuration");
        }
        _port = freeUdpPort(options.address);
        _host = options.address.toString();
        // Relayed ports: a window of their own, so that parallel relays and
        // media servers keep apart.
        const int firstRelayPort = 49152 + (_port % 80) * 200;
        const QDir folder(_folder.path());
        // The secret stays in this file (the folder is the owner's only),
        // never on the command line or in a log.
        QFile config(folder.filePath(QStringLiteral("turnserver.conf")));
        const QString text =
            QStringLiteral(
                "listening-ip=%1\nrelay-ip=%1\nlistening-port=%2\nmin-port=%3\nmax-port=%4\n"
                "realm=%5\nuse-auth-secret\nstatic-auth-secret=%6\nfingerprint\n"
                "no-tls\nno-dtls\nno-cli\nno-multicast-peers\nallow-loopback-peers\n"
                "relay-threads=2\nno-software-attribute\nlog-file=stdout\nsimple-log\nverbose\n"
                "pidfile=%7\nuserdb=%8\n")
                .arg(_host)
                .arg(_port)
                .arg(firstRelayPort)
                .arg(firstRelayPort + 199)
                .arg(options.realm, QString::fromLatin1(secret), folder.filePath(QStringLiteral("turn.pid")),
                     folder.filePath(QStringLiteral("turndb")));
        if (!config.open(QIODevice::WriteOnly) || config.write(text.toUtf8()) < 0) {
            throw std::runtime_error("cannot write the TURN relay's configuration");
        }
        config.close();

        _turn.setProcessChannelMode(QProcess::MergedChannels);
        _turn.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        _turn.start(program, {QStringLiteral("-c"), config.fileName()});
        if (!_turn.waitForStarted(5000)) {
            throw std::runtime_error("turnserver did not start");
        }
        QByteArray output;
        QElapsedTimer clock;
        clock.start();
        while (!output.contains("UDP listener opened on")) {
            if (_turn.state() != QProcess::Running || clock.elapsed() > 15000) {
                output += _turn.readAll();
                throw std::runtime_error("turnserver stopped while starting: " +
                                         output.right(600).toStdString());
            }
            _turn.waitForReadyRead(200);
            output += _turn.readAll();
        }
        // The log is read for the allocations and dropped; CORVENA_TURN_LOG
        // names a file that keeps it.
        QObject::connect(&_turn, &QProcess::readyRead, &_turn,
                         [this, log = qEnvironmentVariable("CORVENA_TURN_LOG")] {
                             const QByteArray text = _turn.readAll();
                             _allocations += static_cast<int>(text.count("ALLOCATE processed, success"));
                             if (!log.isEmpty()) {
                                 QFile file(log);
                                 if (file.open(QIODevice::Append)) {
                                     file.write(text);
                                 }
                             }
                         });
    }

    ~Process() {
        _turn.terminate();
        if (!_turn.waitForFinished(3000)) {
            _turn.kill();
            _turn.waitForFinished(3000);
        }
    }

    QString url(const char* transport) const {
        return QStringLiteral("turn:%1:%2?transport=%3").arg(_host).arg(_port).arg(QLatin1String(transport));
    }
    int allocations() const { return _allocations; }
    quint16 port() const { return _port; }

private:
    QTemporaryDir _folder;
    QProcess _turn;
    QString _host;
    quint16 _port = 0;
    int _allocations = 0;
};

TurnRelay::TurnRelay(TurnRelayOptions options) : _options(std::move(options)), _secret(randomSecret()) {}

TurnRelay::~TurnRelay() = default;

bool TurnRelay::available() {
    if (!_tried) {
        _tried = true;
        try {
            _process = std::make_unique<Process>(_options, _secret);
        } catch (const std::exception& failure) {
            _failure = QString::fromUtf8(failure.what());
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
