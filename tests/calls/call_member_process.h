// The call member program (call_member.cpp) as a child of a test: started
// straight or inside a network namespace, with its status lines read back.
#pragma once

#include <QProcess>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace corvena::calls {

// Runs the member program as a child process and turns its printed lines back into numbers. A
// constructor starts the child at once, and a joining member's token follows through standard
// input. Output waits in the process until a caller asks: lines() drains it, keeps the text and
// parses the status lines, and statuses() and latest() go through lines() first, so all three
// answer from the same growing lists. Destroying the object kills the child.
struct MemberStatus {
    std::uint64_t frames = 0;
    quint32 colour = 0;
    std::uint64_t samples = 0;
    int peak = 0;
};

class MemberProcess {
public:
    struct Join {
        QString origin;
        QString token;
        QString channel;
        std::uint32_t uid = 0;
        std::uint32_t peer = 0;
        quint32 colour = 0;
        int hertz = 440;
    };

    // In the namespace `netns` when given.
    MemberProcess(const QString& netns, const Join& join) {
        // The colour travels in hex without leading zeros: 0x00FF00 goes over as ff00, which the
        // program reads in base 16 as the same number.
        start(netns,
              {QStringLiteral("--origin"), join.origin, QStringLiteral("--channel"), join.channel,
               QStringLiteral("--uid"), QString::number(join.uid), QStringLiteral("--peer"),
               QString::number(join.peer), QStringLiteral("--colour"), QString::number(join.colour, 16),
               QStringLiteral("--hertz"), QString::number(join.hertz)});
        // The newline matters: the program blocks reading one line of standard input before it
        // joins, and the input stays open afterwards.
        _process.write(join.token.toUtf8() + '\n');
    }

    // Sends plain RTP packets to each "host:port" for `milliseconds`.
    MemberProcess(const QString& netns, const QStringList& targets, int milliseconds) {
        start(netns, {QStringLiteral("--inject"), targets.join(u','), QStringLiteral("--for"),
                      QString::number(milliseconds)});
    }

    ~MemberProcess() {
        _process.kill();
        _process.waitForFinished(5000);
    }

    // Gone at once, as a process the system killed.
    void kill() {
        _process.kill();
        _process.waitForFinished(5000);
    }

    // Reads what arrived; the lines so far.
    const QStringList& lines() {
        // A line whose newline has not arrived stays buffered for a later call, so no status is
        // parsed from half a line.
        while (_process.canReadLine()) {
            const QString line = QString::fromUtf8(_process.readLine()).trimmed();
            _lines << line;
            if (line.startsWith(u"status ")) {
                MemberStatus status;
                // Seven characters are "status ", so "status frames=12 colour=d02020" splits into
                // two key and value pairs. A key that is not known here is passed over, and one
                // that is missing keeps its zero.
                for (const QString& field : line.mid(7).split(u' ')) {
                    const QString key = field.section(u'=', 0, 0);
                    const QString value = field.section(u'=', 1);
                    if (key == u"frames") {
                        status.frames = value.toULongLong();
                    } else if (key == u"colour") {
                        status.colour = value.toUInt(nullptr, 16);
                    } else if (key == u"samples") {
                        status.samples = value.toULongLong();
                    } else if (key == u"peak") {
                        status.peak = value.toInt();
                    }
                }
                _statuses.push_back(status);
            }
        }
        return _lines;
    }
    const std::vector<MemberStatus>& statuses() {
        lines();
        return _statuses;
    }
    MemberStatus latest() {
        lines();
        // Before the first status line this is all zeros, which reads the same as a member that
        // has received nothing yet.
        return _statuses.empty() ? MemberStatus{} : _statuses.back();
    }
    bool finished() const { return _process.state() == QProcess::NotRunning; }

private:
    void start(const QString& netns, const QStringList& arguments) {
        // Errors go straight to the test's own error output, so log text cannot land among the
        // lines parsed here.
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QString program = QStringLiteral(CORVENA_CALL_MEMBER);
        if (netns.isEmpty()) {
            _process.start(program, arguments);
        } else {
            _process.start(
                QStringLiteral("ip"),
                QStringList{QStringLiteral("netns"), QStringLiteral("exec"), netns, program} + arguments);
        }
        _process.waitForStarted(5000);
    }

    QProcess _process;
    QStringList _lines;
    std::vector<MemberStatus> _statuses;
};

}  // namespace corvena::calls
