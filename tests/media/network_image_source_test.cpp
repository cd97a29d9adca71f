// The plain fetch of web pictures against a small HTTP server on loopback:
// no credentials or cookies go out, redirects to plain http elsewhere are
// refused, oversized answers and other statuses fail.

#include "core/media/network_image_source.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>

#include "image_fakes.h"
#include "support/task_helpers.h"

namespace corvena::media {
namespace {

// Answers each request from a table of paths and keeps the request heads.
class TinyHttpServer {
public:
    // The headers are pasted into the reply as they are, so each line in them must end with its
    // own "\r\n". An answer without any leaves the field empty.
    struct Answer {
        QByteArray status = "200 OK";
        QByteArray headers;
        QByteArray body;
    };

    // Listening without a port lets the system choose a free one, which url() then reads back. The
    // handlers run on the test's own event loop, so requests are answered while waitForTask turns
    // it.
    TinyHttpServer() {
        _server.listen(QHostAddress::LocalHost);
        QObject::connect(&_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = _server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
            }
        });
    }

    QUrl url(const QString& path) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(_server.serverPort()).arg(path));
    }

    QMap<QByteArray, Answer> answers;
    QList<QByteArray> heads;

private:
    void serve(QTcpSocket* socket) {
        // A request can arrive in several pieces. They are collected per socket until the blank
        // line that ends the head, and an incomplete head waits for the next readyRead.
        QByteArray& pending = _pending[socket];
        pending += socket->readAll();
        const qsizetype end = pending.indexOf("\r\n\r\n");
        if (end < 0) {
            return;
        }
        const QByteArray head = pending.left(end);
        pending.clear();
        heads.append(head);
        // The head starts like "GET /pic.png HTTP/1.1", so the second word is the path. A path
        // missing from the table gets an empty 404.
        const QByteArray path = head.split(' ').value(1);
        const Answer answer = answers.value(path, Answer{"404 Not Found", {}, {}});
        QByteArray reply = "HTTP/1.1 " + answer.status + "\r\n" + answer.headers;
        if (!answer.headers.contains("Content-Length")) {
            reply += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
        }
        reply += "Connection: close\r\n\r\n" + answer.body;
        socket->write(reply);
        // Qt sends what is still waiting to be written before it closes the connection, so a large
        // body isn't cut off.
        socket->disconnectFromHost();
    }

    QTcpServer _server;
    QMap<QTcpSocket*, QByteArray> _pending;
};

class NetworkImageSourceTest : public ::testing::Test {
protected:
    QByteArray fetch(const QUrl& url) { return testing::waitForTask(source->fetch(url)); }

    TinyHttpServer server;
    std::shared_ptr<NetworkImageSource> source = NetworkImageSource::plain();
    QByteArray picture = mediatest::pictureBytes(QSize(40, 40));
};

TEST_F(NetworkImageSourceTest, FetchesWithoutCredentialsAndFollowsSafeRedirects) {
    // The answer sets a cookie on purpose: a source that kept cookies would send it with the later
    // requests to this host.
    server.answers["/pic.png"] = {"200 OK", "Set-Cookie: session=abc\r\n", picture};
    server.answers["/moved"] = {"302 Found", "Location: /pic.png\r\n", {}};
    EXPECT_EQ(fetch(server.url(QStringLiteral("/pic.png"))), picture);
    EXPECT_EQ(fetch(server.url(QStringLiteral("/moved"))), picture);
    // One request for the direct fetch and two for the redirect, the second being its target.
    ASSERT_EQ(server.heads.size(), 3);
    for (const QByteArray& head : server.heads) {
        const QByteArray lower = head.toLower();
        EXPECT_FALSE(lower.contains("authorization")) << head.constData();
        EXPECT_FALSE(lower.contains("cookie")) << head.constData();
    }
}

TEST_F(NetworkImageSourceTest, RefusedAddressesAndAnswersFail) {
    // The first address is on loopback and allowed, so the refusal has to come from checking the
    // redirect's target. "/moved" above also leads to plain http, but stays on loopback and is
    // followed.
    server.answers["/away"] = {"302 Found", "Location: http://remote.example/pic.png\r\n", {}};
    server.answers["/missing"] = {"404 Not Found", {}, "no"};
    // One byte above the limit is the smallest body that must fail.
    server.answers["/huge"] = {"200 OK", {}, QByteArray(NetworkImageSource::kMaxBytes + 1, 'x')};
    const struct {
        const char* what;
        QUrl url;
    } cases[] = {
        {"plain http to a remote host", QUrl(QStringLiteral("http://remote.example/pic.png"))},
        {"user information", QUrl(QStringLiteral("https://user:pw@remote.example/pic.png"))},
        {"a redirect to plain http elsewhere", server.url(QStringLiteral("/away"))},
        {"a status other than 200", server.url(QStringLiteral("/missing"))},
        {"more than 10 MiB", server.url(QStringLiteral("/huge"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(fetch(c.url), std::runtime_error);
    }
    for (const QByteArray& head : server.heads) {
        EXPECT_FALSE(head.contains("remote.example"));
    }
}

}  // namespace
}  // namespace corvena::media
