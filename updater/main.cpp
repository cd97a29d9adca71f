#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

// Installs a downloaded update. Until the installer lands it only checks its
// command line.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Installs a downloaded Corvena update."));
    const QCommandLineOption pid(QStringLiteral("pid"), QStringLiteral("Process id of the running app."),
                                 QStringLiteral("pid"));
    const QCommandLineOption zip(QStringLiteral("zip"), QStringLiteral("The update archive."),
                                 QStringLiteral("path"));
    const QCommandLineOption target(QStringLiteral("target"), QStringLiteral("The installation folder."),
                                    QStringLiteral("path"));
    const QCommandLineOption exe(QStringLiteral("exe"), QStringLiteral("The program to start afterwards."),
                                 QStringLiteral("path"));
    const QCommandLineOption sha(QStringLiteral("sha256"), QStringLiteral("SHA-256 of the archive."),
                                 QStringLiteral("hex"));
    const QCommandLineOption signer(QStringLiteral("signer"),
                                    QStringLiteral("SHA-256 of the publisher certificate."),
                                    QStringLiteral("hex"));
    parser.addOptions({pid, zip, target, exe, sha, signer});
    parser.addHelpOption();
    if (!parser.parse(app.arguments())) {
        std::fprintf(stderr, "%s\n%s", qPrintable(parser.errorText()), qPrintable(parser.helpText()));
        return 2;
    }
    for (const auto* option : {&pid, &zip, &target, &exe, &sha, &signer}) {
        if (!parser.isSet(*option)) {
            std::fprintf(stderr, "missing --%s\n%s", qPrintable(option->names().first()),
                         qPrintable(parser.helpText()));
            return 2;
        }
    }
    std::fprintf(stderr, "the installer is not available in this build\n");
    return 1;
}
