import QtQuick
import Corvena.Ui

// One control of a post's action row: an icon and, when given, its count.
// A new count cross-fades in; with `pop`, a new icon fades in while it
// grows from 0.88 to full size.
Item {
    id: action
    property string iconName
    property string label
    property string count
    property color tone: Theme.secondaryText
    property bool pop: false
    property bool tappable: true
    // The tail form: a 32 × 42 icon target without a count.
    property bool tail: false
    signal tapped()
    implicitHeight: tail ? 42 : 44
    implicitWidth: tail ? 32 : 64
    opacity: enabled ? 1 : 0.5
    Accessible.role: tappable ? Accessible.Button : Accessible.StaticText
    Accessible.name: count.length > 0 ? label + " " + count : label
    Accessible.onPressAction: if (action.tappable && action.enabled) action.tapped()

    Rectangle {
        anchors.centerIn: parent
        width: parent.width - 4
        height: 34
        radius: 17
        color: hover.hovered && action.tappable && action.enabled
               ? Theme.withAlpha(Theme.text, Theme.hoverOpacity) : "transparent"
    }

    Row {
        anchors.centerIn: parent
        spacing: 5
        Item {
            width: 20
            height: 20
            anchors.verticalCenter: parent.verticalCenter
            Icon {
                id: glyph
                anchors.centerIn: parent
                name: action.iconName
                size: 20
                color: action.tone
                onNameChanged: if (action.pop) popIn.restart()
                ParallelAnimation {
                    id: popIn
                    NumberAnimation { target: glyph; property: "opacity"; from: 0; to: 1; duration: Theme.motion(150) }
                    NumberAnimation {
                        target: glyph; property: "scale"; from: 0.88; to: 1
                        duration: Theme.motion(150); easing.type: Easing.OutBack
                    }
                }
            }
        }
        Text {
            id: countText
            visible: !action.tail && action.count.length > 0
            anchors.verticalCenter: parent.verticalCenter
            text: action.count
            font: Theme.labelMedium.font
            color: action.tone
            maximumLineCount: 1
            elide: Text.ElideRight
            onTextChanged: fadeIn.restart()
            NumberAnimation {
                id: fadeIn
                target: countText; property: "opacity"; from: 0; to: 1; duration: Theme.motion(140)
            }
        }
    }
    HoverHandler {
        id: hover
        enabled: action.tappable
        cursorShape: action.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
    TapHandler {
        enabled: action.tappable && action.enabled
        onTapped: action.tapped()
    }
    // Made on the first hover and kept after (most actions are never pointed at).
    FirstUseLoader {
        id: tip
        wanted: hover.hovered && action.label.length > 0
        sourceComponent: HintToolTip {
            parent: action
            visible: tip.wanted
            text: action.label
        }
    }
}
