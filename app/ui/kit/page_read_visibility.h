#pragma once

#include <QtQml/qqmlregistration.h>

#include <QMetaObject>
#include <QObject>
#include <QPointer>

class QQuickItem;

namespace corvena::ui {

// Whether a page is really on screen, so that it may report reads and pick a
// sound over a desktop notification. Any item may set
// `PageReadVisibility.visible`; any item reads `PageReadVisibility.effective`,
// which holds only while no item from it up through its parent items set
// `visible` to false (true when nobody set anything). An item cut off from
// every window (one being torn down, or not yet placed) is not on screen and
// reads false, so a page never reads true on its way out.
//
// An item that reads the flag gets a link in a chain through all its
// ancestors, so a flag set later on an ancestor, or a move of any item of the
// chain to another parent, reaches the reader.
class PageReadVisibility : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("PageReadVisibility is only an attached property")
    QML_ATTACHED(PageReadVisibility)
    Q_PROPERTY(bool visible READ visible WRITE setVisible NOTIFY visibleChanged)
    Q_PROPERTY(bool effective READ effective NOTIFY effectiveChanged)

public:
    explicit PageReadVisibility(QObject* owner);

    bool visible() const { return _visible; }
    void setVisible(bool visible);
    bool effective() const { return _effective; }

    static PageReadVisibility* qmlAttachedProperties(QObject* object);
    // The flag as `effective` would read it, without attaching anything: for
    // C++ that looks once.
    static bool effectiveFor(const QQuickItem* item);

signals:
    void visibleChanged();
    void effectiveChanged();

private:
    void followParent();
    void update();

    QPointer<QQuickItem> _item;
    QPointer<PageReadVisibility> _above;
    QMetaObject::Connection _aboveChanged;
    bool _visible = true;
    bool _effective = true;
};

}  // namespace corvena::ui
