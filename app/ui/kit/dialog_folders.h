#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QStandardPaths>
#include <QUrl>
#include <initializer_list>

namespace corvena::ui {

// Where the file dialogs start: the pictures folder for pictures, the
// documents folder for files, the home folder where the user has neither.
class DialogFolders : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QUrl pictures READ pictures CONSTANT)
    Q_PROPERTY(QUrl documents READ documents CONSTANT)

public:
    using QObject::QObject;

    static QUrl pictures() { return firstOf({QStandardPaths::PicturesLocation}); }
    static QUrl documents() { return firstOf({QStandardPaths::DocumentsLocation}); }
    // The first of the locations that is a folder of its own, else the home folder.
    static QUrl firstOf(std::initializer_list<QStandardPaths::StandardLocation> locations);
};

}  // namespace corvena::ui
