// One-to-one calls across a real network: the server (the service, the media
// server and the TURN relay) and each member sit in network namespaces of
// their own, joined by a bridge on 198.18.0.0/15. The members are processes
// (call_member) started inside their namespaces; this test enters the
// server's namespace itself while the server runs. Needs root (or
// CAP_NET_ADMIN) for the namespaces; skips without.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <map>
#include <set>

#include "call_member_process.h"
#include "picture_colours.h"
#include "server_state_calls.h"
#include "support/api_test_support.h"
#include "support/calling_friends.h"
#include "test_server.h"

namespace corvena::calls {
namespace {

// These tests place real calls between processes that can reach each other only over a bridge.
// SetUp builds the namespaces with Network, moves the test's thread into the server's one and
// starts the server there, an order TearDown reverses. A test starts a Capture, lets
// acceptedCall() fetch both members' joins, runs a MemberProcess in each member's namespace and
// polls flowing() until picture and sound pass both ways. The captured datagrams then show which
// paths were used and whether the media was readable.
const QString kServer = QStringLiteral("198.18.0.1");
const QString kCaller = QStringLiteral("198.18.0.2");
const QString kCallee = QStringLiteral("198.18.0.3");
const QString kStranger = QStringLiteral("198.18.0.9");

// True only if the tool started, ended within ten seconds and exited with 0. Its error output goes
// straight to the test's own, so a failed step explains itself there.
bool ip(const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("ip"), arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// Gives whatever was printed, without reporting failure: a command that cannot run yields an empty
// string, so callers have to check for that.
QString outputOf(const QString& netns, const QStringList& command) {
    QProcess process;
    process.start(QStringLiteral("ip"),
                  QStringList{QStringLiteral("netns"), QStringLiteral("exec"), netns} + command);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Namespaces on one bridge; all of them go with this object.
class Network {
public:
    // Namespace names are shared by the whole machine, so the process id keeps parallel runs
    // apart: process 1234 gets "cv1234sw" and "cv1234a".
    Network() : _prefix(QStringLiteral("cv%1").arg(::getpid())) {
        _switch = name(QStringLiteral("sw"));
        // The bridge has a namespace of its own, so none of the hosts owns it and a capture there
        // sees the traffic between them.
        _ready = ip({QStringLiteral("netns"), QStringLiteral("add"), _switch});
        if (!_ready) {
            return;
        }
        // Recorded only after it was made, so the destructor does not delete a namespace of the
        // same name that this object did not create.
        _made << _switch;
        _ready = ip({QStringLiteral("-n"), _switch, QStringLiteral("link"), QStringLiteral("add"),
                     QStringLiteral("br0"), QStringLiteral("type"), QStringLiteral("bridge")}) &&
                 ip({QStringLiteral("-n"), _switch, QStringLiteral("link"), QStringLiteral("set"),
                     QStringLiteral("br0"), QStringLiteral("up")});
    }

    // Deleting removes the name; the kernel frees the namespace and its interfaces once no process
    // or descriptor holds it. Whatever runs inside should therefore be gone first.
    ~Network() {
        for (const QString& made : _made) {
            ip({QStringLiteral("netns"), QStringLiteral("del"), made});
        }
    }

    bool ready() const { return _ready; }
    QString name(const QString& host) const { return _prefix + host; }
    QString bridge() const { return _switch; }

    // A namespace with one interface on the bridge at `address`.
    bool addHost(const QString& host, const QString& address) {
        const QString netns = name(host);
        // The switch's end of the cable is named after the host, "va" for "a". Linux limits
        // interface names to 15 characters, so host names have to stay short.
        const QString port = QStringLiteral("v") + host;
        if (!ip({QStringLiteral("netns"), QStringLiteral("add"), netns})) {
            return false;
        }
        // Recorded before the interface is set up, so a failure in the steps below still leaves
        // the namespace to be cleaned up.
        _made << netns;
        return ip({QStringLiteral("-n"), _switch, QStringLiteral("link"), QStringLiteral("add"), port,
                   QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"),
                   QStringLiteral("name"), QStringLiteral("eth0"), QStringLiteral("netns"), netns}) &&
               ip({QStringLiteral("-n"), _switch, QStringLiteral("link"), QStringLiteral("set"), port,
                   QStringLiteral("master"), QStringLiteral("br0"), QStringLiteral("up")}) &&
               ip({QStringLiteral("-n"), netns, QStringLiteral("addr"), QStringLiteral("add"),
                   address + QStringLiteral("/15"), QStringLiteral("dev"), QStringLiteral("eth0")}) &&
               ip({QStringLiteral("-n"), netns, QStringLiteral("link"), QStringLiteral("set"),
                   QStringLiteral("eth0"), QStringLiteral("up")}) &&
               ip({QStringLiteral("-n"), netns, QStringLiteral("link"), QStringLiteral("set"),
                   QStringLiteral("lo"), QStringLiteral("up")});
    }

    // Runs an nftables script inside the host's namespace.
    bool firewall(const QString& host, const QString& rules) {
        // The folder goes away on return, which is early enough because ip() waits for nft to
        // finish reading the script.
        QTemporaryDir folder;
        QFile file(folder.filePath(QStringLiteral("rules.nft")));
        if (!file.open(QIODevice::WriteOnly) || file.write(rules.toUtf8()) < 0) {
            return false;
        }
        // Closing flushes the buffered rules to disk before nft opens the file.
        file.close();
        return ip({QStringLiteral("netns"), QStringLiteral("exec"), name(host), QStringLiteral("nft"),
                   QStringLiteral("-f"), file.fileName()});
    }

private:
    QString _prefix;
    QString _switch;
    QStringList _made;
    bool _ready = false;
};

// This thread (the test's) works in another network namespace while the object lives.
class InNamespace {
public:
    explicit InNamespace(const QString& netns) {
        // Opened before the switch, as the way back. O_CLOEXEC keeps child processes from
        // inheriting the descriptor and holding the namespace open.
        _home = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        // "ip netns add" publishes each namespace as a file under /run/netns.
        const int target = ::open(("/run/netns/" + netns.toStdString()).c_str(), O_RDONLY | O_CLOEXEC);
        _entered = _home >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
        // The thread's membership keeps the namespace in use, so the descriptor is not needed
        // after setns.
        if (target >= 0) {
            ::close(target);
        }
    }
    ~InNamespace() {
        // Goes back only if the switch happened; after a failed one the thread is still at home.
        if (_entered) {
            ::setns(_home, CLONE_NEWNET);
        }
        if (_home >= 0) {
            ::close(_home);
        }
    }
    bool entered() const { return _entered; }

private:
    int _home = -1;
    bool _entered = false;
};

// A packet capture on the bridge (tcpdump), read back as UDP datagrams.
class Capture {
public:
    struct Datagram {
        QString from;
        QString to;
        quint16 fromPort = 0;
        quint16 toPort = 0;
        QByteArray payload;
    };

    explicit Capture(const QString& netns) : _file(_folder.filePath(QStringLiteral("bridge.pcap"))) {
        // -U writes each packet to the file as it is captured, and -s 0 keeps packets whole, which
        // the payload checks need.
        _tcpdump.start(
            QStringLiteral("ip"),
            {QStringLiteral("netns"), QStringLiteral("exec"), netns, QStringLiteral("tcpdump"),
             QStringLiteral("-i"), QStringLiteral("br0"), QStringLiteral("-U"), QStringLiteral("-s"),
             QStringLiteral("0"), QStringLiteral("-w"), _file, QStringLiteral("udp")});
        _tcpdump.waitForStarted(5000);
    }
    // Ends tcpdump also when a failed assertion leaves the test early; the datagrams read here are
    // dropped.
    ~Capture() { stop(); }

    // tcpdump reports "listening on" once the capture is open, so traffic started after this
    // returns true is recorded. The text is gathered over several reads because it may arrive in
    // pieces. If tcpdump exits, the wait ends early and the state check turns that into false.
    bool listening() {
        return apitest::waitUntil([&] {
                   _errors += _tcpdump.readAllStandardError();
                   return _errors.contains("listening on") || _tcpdump.state() == QProcess::NotRunning;
               }) &&
               _tcpdump.state() == QProcess::Running;
    }

    std::vector<Datagram> stop() {
        if (_tcpdump.state() != QProcess::NotRunning) {
            // "ip netns exec" replaces itself with the command, so the signal reaches tcpdump,
            // which then closes its file. A second call finds it stopped and only reads the file
            // again.
            _tcpdump.terminate();
            _tcpdump.waitForFinished(5000);
        }
        return read();
    }

private:
    // pcap with Ethernet frames: IPv4 carrying UDP only.
    std::vector<Datagram> read() const {
        QFile file(_file);
        std::vector<Datagram> datagrams;
        if (!file.open(QIODevice::ReadOnly)) {
            return datagrams;
        }
        const QByteArray all = file.readAll();
        const auto* bytes = reinterpret_cast<const unsigned char*>(all.constData());
        const auto u16 = [&](qsizetype at) { return quint16((bytes[at] << 8) | bytes[at + 1]); };
        // The pcap record headers are read as little-endian, the order tcpdump writes on a
        // little-endian machine, while the packets themselves use network order, which u16 reads.
        const auto le32 = [&](qsizetype at) {
            return quint32(bytes[at]) | quint32(bytes[at + 1]) << 8 | quint32(bytes[at + 2]) << 16 |
                   quint32(bytes[at + 3]) << 24;
        };
        const auto address = [&](qsizetype at) {
            return QStringLiteral("%1.%2.%3.%4")
                .arg(bytes[at])
                .arg(bytes[at + 1])
                .arg(bytes[at + 2])
                .arg(bytes[at + 3]);
        };
        // A pcap file opens with a 24-byte header; each record then has 16 bytes of its own, with
        // the captured length at offset 8.
        for (qsizetype at = 24; at + 16 <= all.size();) {
            const quint32 length = le32(at + 8);
            const qsizetype frame = at + 16;
            // Moves on to the next record before the checks, so that each continue makes progress.
            // A first record of length 60 has its frame at 40 and the next record at 100.
            at = frame + length;
            // The order matters: a cut-off last record is caught before its bytes are read, and
            // ends the loop. 14 + 20 + 8 are the smallest Ethernet, IPv4 and UDP headers; 0x0800
            // marks IPv4, so ARP and IPv6 are skipped.
            if (at > all.size() || length < 14 + 20 + 8 || u16(frame + 12) != 0x0800) {
                continue;
            }
            const qsizetype ipv4 = frame + 14;
            // The low four bits give the IPv4 header's length in 32-bit words: 5 means 20 bytes,
            // more if there are options.
            const qsizetype udp = ipv4 + (bytes[ipv4] & 0x0F) * 4;
            // Protocol 17 is UDP.
            if (bytes[ipv4 + 9] != 17 || udp + 8 > at) {
                continue;
            }
            // For a frame of 214 bytes with a 20-byte IPv4 header, udp is at frame + 34 and the
            // payload is 214 - 34 - 8 = 172 bytes.
            datagrams.push_back({address(ipv4 + 12), address(ipv4 + 16), u16(udp), u16(udp + 2),
                                 all.mid(udp + 8, at - udp - 8)});
        }
        return datagrams;
    }

    QTemporaryDir _folder;
    QString _file;
    QProcess _tcpdump;
    QByteArray _errors;
};

// The media inside a TURN channel's frame (4 bytes of header) or as it stands.
QByteArray unwrapped(const QByteArray& payload) {
    // The top two bits tell the kinds apart: TURN channel numbers begin with 01, RTP with 10, and
    // a DTLS handshake (22) with 00. So 0x40 is unwrapped, while 0x80 and 0x16 stay as they are.
    if (payload.size() > 4 && (static_cast<unsigned char>(payload[0]) & 0xC0) == 0x40) {
        return payload.mid(4);
    }
    return payload;
}

bool isDtlsHandshake(const QByteArray& data) {
    // A DTLS record has a 13-byte header: type 22 for a handshake, then the version, FE FD for 1.2
    // or FE FF for 1.0. One exchange takes several such datagrams, so the count is of datagrams,
    // not of connections.
    return data.size() > 13 && data[0] == 22 && static_cast<unsigned char>(data[1]) == 0xFE &&
           (static_cast<unsigned char>(data[2]) == 0xFD || static_cast<unsigned char>(data[2]) == 0xFF);
}

// The first payload byte of an RTP packet (past its CSRCs and header
// extension, which SRTP leaves readable); none for anything else.
std::optional<std::pair<quint32, unsigned char>> rtpFirstByte(const QByteArray& data) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.constData());
    const qsizetype size = data.size();
    // Requires the 12-byte header plus one byte, RTP version 2 and a payload type from 96 up, the
    // range for dynamically assigned codecs. Static types are left out.
    if (size < 13 || (p[0] & 0xC0) != 0x80 || (p[1] & 0x7F) < 96) {
        return std::nullopt;  // RTCP's types read 72 to 79 here
    }
    // Each CSRC takes 4 bytes. An extension adds its own 4 bytes plus its length in 32-bit words:
    // without CSRCs and with a length of 1, the payload starts at 12 + 4 + 4 = 20.
    qsizetype at = 12 + (p[0] & 0x0F) * 4;
    if ((p[0] & 0x10) != 0 && at + 4 <= size) {
        at += 4 + ((p[at + 2] << 8) | p[at + 3]) * 4;
    }
    // The lengths come from the packet itself and may point past its end, so the offset is checked
    // before the byte is read.
    if (at >= size) {
        return std::nullopt;
    }
    const quint32 ssrc = quint32(p[8]) << 24 | quint32(p[9]) << 16 | quint32(p[10]) << 8 | p[11];
    return std::pair{ssrc, p[at]};
}

// Plain RTP of any codec opens its payloads with a handful of values (the
// codec's own header); SRTP's are spread over all 256. A stream of many
// packets with few distinct first bytes is readable on the wire.
std::set<QString> plainStreams(const std::vector<Capture::Datagram>& datagrams) {
    // Keyed by sender and SSRC, so the streams of one host are judged apart; mixed together,
    // several plain streams could look more varied than each is.
    std::map<std::pair<QString, quint32>, std::pair<int, std::set<unsigned char>>> streams;
    for (const auto& datagram : datagrams) {
        if (const auto first = rtpFirstByte(unwrapped(datagram.payload))) {
            auto& [count, values] = streams[{datagram.from, first->first}];
            ++count;
            values.insert(first->second);
        }
    }
    std::set<QString> plain;
    for (const auto& [stream, seen] : streams) {
        // 200 evenly spread bytes would show about 139 of the 256 values, far above 48, so
        // encrypted media does not fall below the limit by chance. Shorter streams are not judged.
        if (seen.first >= 200 && seen.second.size() < 48) {
            // Only the address is kept, so several plain streams from one host give a single
            // entry.
            plain.insert(stream.first);
        }
    }
    return plain;
}

class NetworkCallTest : public apitest::ApiServerTest {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "network namespaces need root (or CAP_NET_ADMIN); run as root to test calls "
                            "across machines";
        }
        // /usr/sbin is looked at too, because it is not on every user's PATH.
        for (const char* program : {"janus", "turnserver", "tcpdump", "nft"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty() &&
                !QFile::exists(QStringLiteral("/usr/sbin/") + QString::fromLatin1(program))) {
                GTEST_SKIP() << program << " is not installed; scripts/setup installs it";
            }
        }
        network = std::make_unique<Network>();
        // Failing to make the first namespaces means the machine does not allow them, which skips
        // the test. Once that has worked, failures further down count as errors.
        if (!network->ready() || !network->addHost(QStringLiteral("m"), kServer)) {
            GTEST_SKIP() << "network namespaces cannot be made here (ip netns add failed)";
        }
        ASSERT_TRUE(network->addHost(QStringLiteral("a"), kCaller));
        ASSERT_TRUE(network->addHost(QStringLiteral("b"), kCallee));
        ASSERT_TRUE(network->addHost(QStringLiteral("x"), kStranger));
        // Has to come before the server is created, so that its sockets open in the server's
        // namespace.
        inServer = std::make_unique<InNamespace>(network->name(QStringLiteral("m")));
        ASSERT_TRUE(inServer->entered());

        testserver::TestServerOptions options;
        // The service on every address of its namespace: this test's own API
        // clients use its loopback, the members the bridge.
        options.address = QHostAddress::AnyIPv4;
        testserver::MediaRoomsOptions media;
        // The media server uses the bridge address, the one the members can reach.
        media.address = QHostAddress(kServer);
        media.interfaces = kServer;
        options.mediaServer = media;
        server = std::make_unique<testserver::TestServer>(options);
        ASSERT_TRUE(server->mediaRooms()->available()) << server->mediaRooms()->failure().toStdString();
        ASSERT_NE(server->mediaRooms()->turnRelay(), nullptr);
        auto& state = server->state();
        std::tie(me, ann, chat) = apitest::addCallingFriends(state);
    }

    void TearDown() override {
        // The server stops while the thread is still in its namespace, then the thread goes home,
        // and only then are the namespaces deleted. After a skipped SetUp these pointers may be
        // null, and reset() does nothing.
        server.reset();
        inServer.reset();
        network.reset();
    }

    // An accepted call: the caller's and the callee's joins.
    std::pair<MemberProcess::Join, MemberProcess::Join> acceptedCall(const QString& callId) {
        const QString local = QStringLiteral("http://127.0.0.1:%1").arg(server->httpPort());
        auto caller = client(local, server->state().createSession(me).token, std::nullopt, false);
        auto callee = client(local, server->state().createSession(ann).token, std::nullopt, false);
        // The call is started and accepted before either token is asked for, so both joins belong
        // to an accepted call.
        run(caller->startCall(chat, QStringLiteral("video"), callId));
        run(callee->callAction(callId, QStringLiteral("accept")));
        const auto read = [this](const api::Json& answer, quint32 colour, int hertz) {
            MemberProcess::Join join;
            join.origin = QStringLiteral("http://%1:%2").arg(kServer).arg(server->httpPort());
            join.token = QString::fromStdString(answer.value("token", std::string()));
            join.channel = QString::fromStdString(answer.value("channel", std::string()));
            join.uid = answer.value("uid", std::uint32_t(0));
            join.colour = colour;
            join.hertz = hertz;
            return join;
        };
        // Colour and tone differ between the two, so each side can tell the other's media from its
        // own.
        auto mine = read(run(caller->callToken(callId)), kRed, 440);
        auto theirs = read(run(callee->callToken(callId)), kBlue, 660);
        // Each member has to know the other's uid, and both are known only after both tokens have
        // been answered.
        mine.peer = theirs.uid;
        theirs.peer = mine.uid;
        return {mine, theirs};
    }

    // Both see the other's colour and hear the other's tone.
    static bool flowing(MemberProcess& caller, MemberProcess& callee, std::uint64_t frames = 10) {
        // A status describes what that member receives, so the caller is expected to see the
        // callee's blue and the callee the caller's red. The peak is needed besides the sample
        // count, since silence delivers samples too.
        const MemberStatus heard = caller.latest();
        const MemberStatus seen = callee.latest();
        return heard.frames >= frames && seen.frames >= frames && near(heard.colour, kBlue) &&
               near(seen.colour, kRed) && heard.samples >= 24'000 && seen.samples >= 24'000 &&
               heard.peak > 2000 && seen.peak > 2000;
    }

    static bool waitLong(const std::function<bool()>& condition) {
        // Doubles the time waitUntil allows; a condition met in the first round returns without a
        // second.
        return apitest::waitUntil(condition) || apitest::waitUntil(condition);
    }

    static constexpr quint32 kRed = 0xD02020;
    static constexpr quint32 kBlue = 0x2040D0;
    std::unique_ptr<Network> network;
    std::unique_ptr<InNamespace> inServer;
    std::unique_ptr<testserver::TestServer> server;
    QString me, ann, chat;
};

TEST_F(NetworkCallTest, ADirectCallCarriesOnlySrtpAndIgnoresAStrangersPackets) {
    // Started before the members, so that their DTLS handshakes are in the capture.
    Capture capture(network->bridge());
    ASSERT_TRUE(capture.listening());
    const auto [mine, theirs] = acceptedCall(QStringLiteral("4ac28d5e-6f70-4192-8d34-e5f607182930"));
    MemberProcess caller(network->name(QStringLiteral("a")), mine);
    MemberProcess callee(network->name(QStringLiteral("b")), theirs);
    ASSERT_TRUE(waitLong([&] { return flowing(caller, callee); }))
        << caller.lines().join(u'\n').right(400).toStdString() << "\n"
        << callee.lines().join(u'\n').right(400).toStdString();
    EXPECT_EQ(server->mediaRooms()->turnRelay()->allocations() > 0, true)
        << "the relay is offered, though the direct path wins";

    // A stranger aims plain RTP at every port the caller has open.
    QStringList targets;
    // "ss -Huan" lists the UDP sockets without a heading and with numeric ports.
    for (const QString& line :
         outputOf(network->name(QStringLiteral("a")), {QStringLiteral("ss"), QStringLiteral("-Huan")})
             .split(u'\n', Qt::SkipEmptyParts)) {
        const QString local = line.simplified().section(u' ', 3, 3);
        targets << kCaller + u':' + local.section(u':', -1);
    }
    ASSERT_FALSE(targets.isEmpty());
    // Marks where the statuses stood before the stranger started, so that only later ones are
    // judged.
    const std::size_t before = caller.statuses().size();
    const std::uint64_t framesBefore = caller.latest().frames;
    MemberProcess stranger(network->name(QStringLiteral("x")), targets, 3000);
    ASSERT_TRUE(waitLong([&] { return stranger.finished(); }));
    // Fifteen further frames show that the call kept running, so the colour check below has
    // pictures to judge.
    ASSERT_TRUE(waitLong([&] { return caller.latest().frames >= framesBefore + 15; }));
    const auto& statuses = caller.statuses();
    for (std::size_t at = before; at < statuses.size(); ++at) {
        EXPECT_TRUE(near(statuses[at].colour, kBlue)) << std::hex << statuses[at].colour;
    }

    const std::vector<Capture::Datagram> wire = capture.stop();
    int handshakes = 0;
    for (const auto& datagram : wire) {
        handshakes += isDtlsHandshake(unwrapped(datagram.payload)) ? 1 : 0;
    }
    EXPECT_GE(handshakes, 4) << "each of the four connections keys its media with DTLS";
    const std::set<QString> plain = plainStreams(wire);
    // An exact match checks two things: neither member nor the server sent readable media, and the
    // stranger's plain RTP was recognised, so the detector does work on this capture.
    EXPECT_EQ(plain, std::set<QString>{kStranger}) << "only the stranger's packets are readable RTP";
}

TEST_F(NetworkCallTest, AMemberWhoseUdpIsBlockedCallsThroughTheRelay) {
    // The rules are loaded before the members start, so no connection is made around them. For the
    // server they drop only UDP on other ports, which leaves the HTTP service reachable over TCP;
    // for the caller's address they drop everything, in both directions.
    const quint16 relayPort = server->mediaRooms()->turnRelay()->port();
    // The callee's UDP reaches the server's relay port and nothing else.
    ASSERT_TRUE(
        network->firewall(QStringLiteral("b"),
                          QStringLiteral("table inet corvena {\n"
                                         "  chain out { type filter hook output priority 0; policy accept;\n"
                                         "    ip daddr %1 udp dport != %2 drop; ip daddr %3 drop; }\n"
                                         "  chain in { type filter hook input priority 0; policy accept;\n"
                                         "    ip saddr %1 udp sport != %2 drop; ip saddr %3 drop; }\n"
                                         "}\n")
                              .arg(kServer)
                              .arg(relayPort)
                              .arg(kCaller)));
    Capture capture(network->bridge());
    ASSERT_TRUE(capture.listening());
    const auto [mine, theirs] = acceptedCall(QStringLiteral("5bd39e6f-7081-42a3-9e45-f60718293a41"));
    MemberProcess caller(network->name(QStringLiteral("a")), mine);
    MemberProcess callee(network->name(QStringLiteral("b")), theirs);
    // Asks for 45 frames instead of the default 10, so that enough traffic has passed for the
    // datagram count below.
    ASSERT_TRUE(waitLong([&] { return flowing(caller, callee, 45); }))
        << caller.lines().join(u'\n').right(400).toStdString() << "\n"
        << callee.lines().join(u'\n').right(400).toStdString();

    std::uint64_t relayed = 0;
    for (const auto& datagram : capture.stop()) {
        // The callee's own output chain drops packets before they reach the bridge, so blocked
        // attempts do not appear in the capture.
        if (datagram.from == kCallee && datagram.to == kServer) {
            EXPECT_EQ(datagram.toPort, relayPort) << "no other path left the callee";
            ++relayed;
        }
    }
    EXPECT_GT(relayed, 200u) << "the callee's media went through the relay";
    EXPECT_GE(server->mediaRooms()->turnRelay()->allocations(), 2);
}

}  // namespace
}  // namespace corvena::calls
