#pragma once

#include <QtQml/qqmlregistration.h>

#include <QMarginsF>
#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <optional>

namespace corvena::ui {

// Where the draggable update bubble stands inside the area it covers: 12 from
// the safe area's edges (and above the on-screen keyboard), at first at the
// bottom right 76 above its lowest place, afterwards where it was dragged,
// always clamped back inside when the area shrinks.
class UpdateBubblePlacement : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QSizeF area READ area WRITE setArea NOTIFY changed)
    Q_PROPERTY(QSizeF bubble READ bubble WRITE setBubble NOTIFY changed)
    Q_PROPERTY(QMarginsF insets READ insets WRITE setInsets NOTIFY changed)
    Q_PROPERTY(qreal keyboard READ keyboard WRITE setKeyboard NOTIFY changed)
    Q_PROPERTY(QPointF position READ position NOTIFY changed)

public:
    static constexpr qreal kMargin = 12;
    static constexpr qreal kRaise = 76;
    // The bubble's size before it has been laid out once.
    static constexpr QSizeF kDefaultBubble{190, 116};

    explicit UpdateBubblePlacement(QObject* parent = nullptr);

    // The shown position for a stored one (none: the initial place).
    static QPointF place(QSizeF area, QSizeF bubble, QMarginsF insets, qreal keyboard,
                         std::optional<QPointF> stored);

    QSizeF area() const { return _area; }
    void setArea(QSizeF area);
    QSizeF bubble() const { return _bubble; }
    void setBubble(QSizeF bubble);
    QMarginsF insets() const { return _insets; }
    void setInsets(QMarginsF insets);
    qreal keyboard() const { return _keyboard; }
    void setKeyboard(qreal keyboard);
    QPointF position() const;

    // Moves the bubble by the pointer's movement and keeps the result.
    Q_INVOKABLE void dragBy(qreal dx, qreal dy);

signals:
    void changed();

private:
    QSizeF _area;
    QSizeF _bubble = kDefaultBubble;
    QMarginsF _insets;
    qreal _keyboard = 0;
    std::optional<QPointF> _stored;
};

}  // namespace corvena::ui
