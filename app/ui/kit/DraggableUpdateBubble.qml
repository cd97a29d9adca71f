import QtQuick
import Corvena.Ui

// A floating bubble above the window's content that the user can drag; it
// stays inside the area it covers (its parent), also when the window shrinks.
// Starts at the bottom right (UpdateBubblePlacement decides where). The child
// view is the bubble's face; a click (not a drag), Enter or Space sends `tapped`.
Item {
    id: area
    default property alias content: face.data
    property real cornerRadius: 18
    property string accessibleName
    signal tapped()

    anchors.fill: parent

    UpdateBubblePlacement {
        id: placement
        area: Qt.size(area.width, area.height)
        bubble: Qt.size(bubble.width, bubble.height)
    }

    Item {
        id: bubble
        objectName: "draggable-bubble"
        width: face.childrenRect.width
        height: face.childrenRect.height
        x: placement.position.x
        y: placement.position.y
        activeFocusOnTab: true
        Accessible.role: Accessible.Button
        Accessible.name: area.accessibleName
        Keys.onReturnPressed: area.tapped()
        Keys.onEnterPressed: area.tapped()
        Keys.onSpacePressed: area.tapped()

        // A soft shadow under the face.
        Rectangle {
            anchors.fill: parent
            anchors.margins: -1
            anchors.topMargin: 3
            anchors.bottomMargin: -5
            radius: area.cornerRadius + 1
            color: Theme.withAlpha("black", Theme.menuShadowOpacity * 0.35)
        }
        Rectangle {
            anchors.fill: parent
            anchors.topMargin: 1
            anchors.bottomMargin: -2
            radius: area.cornerRadius
            color: Theme.withAlpha("black", Theme.menuShadowOpacity * 0.45)
        }

        Item {
            id: face
            anchors.left: parent.left
            anchors.top: parent.top
        }

        Rectangle {
            anchors.fill: parent
            radius: area.cornerRadius
            color: Theme.text
            opacity: mouse.pressed ? Theme.splashOpacity : mouse.containsMouse ? Theme.hoverOpacity : 0
            Behavior on opacity { NumberAnimation { duration: Theme.motion(120) } }
        }
        FocusRing {
            cornerRadius: area.cornerRadius
            visible: bubble.activeFocus
        }

        MouseArea {
            id: mouse
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: pressed && moved ? Qt.ClosedHandCursor : Qt.PointingHandCursor
            property point pressedAt
            property bool moved: false
            onPressed: event => {
                pressedAt = Qt.point(event.x, event.y)
                moved = false
            }
            onPositionChanged: event => {
                if (!pressed)
                    return
                const dx = event.x - pressedAt.x
                const dy = event.y - pressedAt.y
                if (!moved && Math.abs(dx) + Math.abs(dy) < 6)
                    return
                moved = true
                placement.dragBy(dx, dy)
            }
            onClicked: if (!moved) area.tapped()
        }
    }
}
