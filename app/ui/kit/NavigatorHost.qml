import QtQuick
import QtQuick.Controls
import Corvena.Ui

// Shows the navigator's routes above the home page. Escape closes the top page.
// Every push and pop ends text editing. Each page reads
// PageReadVisibility.effective as true only while it is the top page and its
// transition has finished.
StackView {
    id: host
    objectName: "navigator-host"
    required property Navigator navigator
    // The page under every route.
    property Component home

    // Route id of each pushed page, in stack order.
    property var routeIds: []

    initialItem: home
    focus: true

    // The page counts as on screen once it is the active top page.
    function followVisibility(page) {
        if (page) {
            page.PageReadVisibility.visible = Qt.binding(() => page.StackView.status === StackView.Active)
        }
    }

    // Takes the keyboard focus from whatever holds it, keeping it inside this
    // view so that Escape still reaches it.
    function dropKeyboardFocus() {
        const holder = host.Window.activeFocusItem
        if (holder && holder !== host) {
            holder.focus = false
        }
        if (!host.activeFocus) {
            host.forceActiveFocus()
        }
    }

    Component.onCompleted: followVisibility(host.get(0))

    Keys.onEscapePressed: (event) => {
        // A page that is busy says so with canLeave.
        if (host.navigator.depth > 0 && host.currentItem && host.currentItem.canLeave !== false) {
            host.navigator.pop()
            event.accepted = true
        }
    }

    Connections {
        target: host.navigator
        function onFocusDropRequested() {
            host.dropKeyboardFocus()
        }
        function onPushRequested(id, view, properties) {
            const page = host.push(view, properties)
            if (page === null) {
                console.warn("Corvena: page could not be shown:", view)
            } else {
                host.navigator.pageShown(id, page)
            }
            host.followVisibility(page)
            host.routeIds = host.routeIds.concat([id])
        }
        function onPopRequested(id) {
            const index = host.routeIds.indexOf(id)
            if (index < 0) {
                return
            }
            // Item 0 is the home; route i is item i + 1.
            host.pop(host.get(index), StackView.PopTransition)
            host.routeIds = host.routeIds.slice(0, index)
        }
    }

    pushEnter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Theme.motion(180); easing.type: Easing.OutCubic }
        NumberAnimation { property: "y"; from: 12; to: 0; duration: Theme.motion(220); easing.type: Easing.OutCubic }
    }
    pushExit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 1; duration: Theme.motion(180) }
    }
    popEnter: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 1; duration: Theme.motion(160) }
    }
    popExit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: Theme.motion(160); easing.type: Easing.InCubic }
    }
}
