#include <QCoreApplication>
#include <cstdio>

// Renders a thumbnail of a file as a PNG. Until the renderer lands it only
// checks its command line.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: CorvenaThumbnailer <input file> <output png>\n");
        return 2;
    }
    std::fprintf(stderr, "thumbnails are not available in this build\n");
    return 1;
}
