#pragma once

#include <QtQml/qqmlregistration.h>

#include <QList>
#include <QObject>
#include <QRectF>
#include <QVariantList>

namespace corvena::ui {

// Where the cells of a media album sit in its 4:3 frame, 3 px apart: two
// side by side, two over three for five, else one large cell with a column.
QList<QRectF> albumCells(int count, QSizeF frame);

// The same rectangles for views.
class AlbumGeometry : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE QVariantList cells(int count, qreal width, qreal height) const;
};

}  // namespace corvena::ui
