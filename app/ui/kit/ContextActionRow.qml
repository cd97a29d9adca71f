import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import QtQuick.Window
import Corvena.Ui

// One entry of a context menu: the label on the left, its line glyph on the
// right, both in the error colour when `destructive`. A tap anywhere on the
// row (or Enter and Space while it has the keyboard focus) emits `tap`.
T.AbstractButton {
    id: row
    property string label
    property int glyph: ActionGlyph.Reply
    property bool destructive: false
    // A hairline along the bottom edge.
    property bool divider: false
    signal tap()

    readonly property color tone: destructive ? Theme.error : Theme.text

    implicitWidth: leftPadding + rightPadding + Math.max(120, title.implicitWidth + 24 + 24)
    implicitHeight: Math.max(52, topPadding + bottomPadding + Math.max(title.implicitHeight, 24))
    leftPadding: 20
    rightPadding: 20
    topPadding: 13
    bottomPadding: 13
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.MenuItem
    Accessible.name: label

    onClicked: tap()
    Keys.onReturnPressed: row.clicked()
    Keys.onEnterPressed: row.clicked()

    background: Item {
        // Hover and press tint a rounded inset, so that rows never reach past
        // the rounded corners of the surface around them.
        Rectangle {
            id: tint
            anchors.fill: parent
            anchors.leftMargin: 6
            anchors.rightMargin: 6
            anchors.topMargin: 2
            anchors.bottomMargin: 2
            radius: 14
            clip: true
            color: Theme.withAlpha(row.tone, !row.enabled ? 0
                                             : row.down ? Theme.splashOpacity
                                             : row.hovered || row.visualFocus ? Theme.hoverOpacity * 1.4 : 0)
            Behavior on color {
                ColorAnimation { duration: Theme.motion(120) }
            }

            // The ink of a press spreads from where it landed.
            Rectangle {
                id: ink
                property real size: 0
                x: row.pressX - tint.x - size / 2
                y: row.pressY - tint.y - size / 2
                width: size
                height: size
                radius: size / 2
                color: Theme.withAlpha(row.tone, Theme.splashOpacity)
                opacity: 0
            }
        }
        FocusRing {
            anchors.margins: 3
            cornerRadius: 12
            visible: row.visualFocus
        }
        Rectangle {
            objectName: "context-action-divider"
            visible: row.divider
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            // Half a pixel, but never less than one device pixel.
            height: Math.max(0.5, 1 / Screen.devicePixelRatio)
            color: Theme.withAlpha(Theme.outlineVariant, 0.55)
        }
    }

    ParallelAnimation {
        id: ripple
        NumberAnimation { target: ink; property: "size"; from: 0; to: Math.hypot(row.width, row.height) * 2; duration: Theme.motion(360); easing.type: Easing.OutCubic }
        NumberAnimation { target: ink; property: "opacity"; from: 1; to: 0; duration: Theme.motion(420); easing.type: Easing.InQuad }
    }
    onPressed: ripple.restart()

    contentItem: RowLayout {
        spacing: 24
        Text {
            id: title
            objectName: "context-action-label"
            Layout.fillWidth: true
            text: row.label
            elide: Text.ElideRight
            font: Theme.actionLabel.font
            color: row.tone
        }
        ActionLineIcon {
            objectName: "context-action-glyph"
            Layout.preferredWidth: 24
            Layout.preferredHeight: 24
            glyph: row.glyph
            color: row.tone
        }
    }

    HoverHandler {
        cursorShape: row.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
}
