/*
 * Holds, for an item with the attached object, whether it counts as on screen. Each object links
 * to the one on the parent item and recomputes when that one, the item's parent or window, or its
 * own flag changes, so a change at the top runs down link by link. The one-off check walks the
 * parents instead.
 */
#include "ui/kit/page_read_visibility.h"

#include <QtQml/qqml.h>

#include <QQuickItem>
#include <QQuickWindow>

namespace corvena::ui {

namespace {

PageReadVisibility* attachedTo(const QQuickItem* item, bool create) {
    return qobject_cast<PageReadVisibility*>(qmlAttachedPropertiesObject<PageReadVisibility>(item, create));
}

}  // namespace

PageReadVisibility::PageReadVisibility(QObject* owner)
    : QObject(owner), _item(qobject_cast<QQuickItem*>(owner)) {
    if (_item) {
        connect(_item, &QQuickItem::parentChanged, this, &PageReadVisibility::followParent);
        connect(_item, &QQuickItem::windowChanged, this, &PageReadVisibility::update);
        followParent();
    }
}

PageReadVisibility* PageReadVisibility::qmlAttachedProperties(QObject* object) {
    return new PageReadVisibility(object);
}

bool PageReadVisibility::effectiveFor(const QQuickItem* item) {
    if (item == nullptr || item->window() == nullptr) {
        return false;
    }
    for (; item != nullptr; item = item->parentItem()) {
        // Looks without creating, so an ancestor with no attached object counts as visible.
        if (const auto* flag = attachedTo(item, false); flag != nullptr && !flag->visible()) {
            return false;
        }
    }
    return true;
}

void PageReadVisibility::setVisible(bool visible) {
    if (_visible == visible) {
        return;
    }
    _visible = visible;
    emit visibleChanged();
    update();
}

void PageReadVisibility::followParent() {
    // Without this, the former parent's object would still trigger updates here after a move.
    disconnect(_aboveChanged);
    QQuickItem* parent = _item ? _item->parentItem() : nullptr;
    // Attaching to the parent attaches, in turn, to every ancestor.
    _above = parent != nullptr ? attachedTo(parent, true) : nullptr;
    if (_above) {
        _aboveChanged =
            connect(_above, &PageReadVisibility::effectiveChanged, this, &PageReadVisibility::update);
    }
    update();
}

// Only the top of the chain asks for a window; items below get its false through their links.
void PageReadVisibility::update() {
    bool effective = _visible;
    if (_above) {
        effective = effective && _above->effective();
    } else if (_item) {
        // The top of a tree: on screen only as a window's content.
        effective = effective && _item->window() != nullptr;
    }
    // Signalling only a real change ends the cascade where the result stays the same.
    if (effective != _effective) {
        _effective = effective;
        emit effectiveChanged();
    }
}

}  // namespace corvena::ui
