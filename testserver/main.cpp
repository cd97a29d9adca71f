#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QJsonObject>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Corvena's local test server."));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0 picks one)."), QStringLiteral("port"), QStringLiteral("0"));
    parser.addOption(port);
    parser.addHelpOption();
    parser.process(app);

    QHttpServer server;
    server.route(QStringLiteral("/health"), [] { return QHttpServerResponse(QJsonObject{{QStringLiteral("ok"), true}}); });
    const int bound = server.listen(QHostAddress::LocalHost, static_cast<quint16>(parser.value(port).toUInt()));
    if (bound == 0) {
        std::fprintf(stderr, "testserver: cannot listen\n");
        return 1;
    }
    std::printf("testserver listening on http://127.0.0.1:%d\n", bound);
    std::fflush(stdout);
    return app.exec();
}
