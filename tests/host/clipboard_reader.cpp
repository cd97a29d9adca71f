// Reads the desktop clipboard from a process of its own, as another program
// pasting would: lists its formats in <folder>/formats.txt and writes the
// PNG, the BMP and the text it offers into clip.png, clip.bmp and clip.txt.
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (data == nullptr) {
        return 1;
    }
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(folder.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    bool ok = write(QStringLiteral("formats.txt"), data->formats().join(QLatin1Char('\n')).toUtf8());
    const struct {
        const char* mime;
        const char* file;
    } wanted[] = {{"image/png", "clip.png"}, {"image/bmp", "clip.bmp"}, {"text/plain", "clip.txt"}};
    for (const auto& w : wanted) {
        if (data->hasFormat(QString::fromLatin1(w.mime))) {
            ok = write(QString::fromLatin1(w.file), data->data(QString::fromLatin1(w.mime))) && ok;
        }
    }
    return ok ? 0 : 1;
}
