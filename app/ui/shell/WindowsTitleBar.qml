import QtQuick
import QtQuick.Templates as T
import Corvena.Ui

// The window's own caption: the product name over a drag area and the three
// caption buttons, above the app's content. The content is what this item
// holds: WindowsTitleBar { controller: …; SomePage {} }.
Column {
    id: chrome
    objectName: "windows-title-bar"
    // Null where no host window stands behind the view: the buttons then do nothing.
    property WindowsTitleBarState controller: null
    readonly property bool maximized: controller ? controller.maximized : false
    default property alias content: body.data

    component CaptionButton: T.Button {
        id: caption
        property string iconName
        property string label
        property bool closing: false
        readonly property color glyphColour: closing && hovered ? Theme.onDanger : Theme.text
        readonly property color fill: closing ? Theme.danger : Theme.titleBarHover

        implicitWidth: 46
        implicitHeight: 38
        hoverEnabled: true
        focusPolicy: Qt.TabFocus
        Accessible.role: Accessible.Button
        Accessible.name: label

        background: Rectangle {
            color: caption.hovered || caption.down ? caption.fill : Theme.withAlpha(caption.fill, 0)
            Behavior on color { ColorAnimation { duration: Theme.motion(90) } }

            Rectangle {
                anchors.fill: parent
                anchors.margins: 2
                color: "transparent"
                border.width: 2
                border.color: Theme.brand
                visible: caption.visualFocus
            }
            // A pressed button darkens a little over its hover colour.
            Rectangle {
                anchors.fill: parent
                color: Theme.titleBarHover
                visible: caption.down
            }
        }

        contentItem: Item {
            Icon {
                anchors.centerIn: parent
                name: caption.iconName
                size: 17
                color: caption.glyphColour
                Behavior on color { ColorAnimation { duration: Theme.motion(90) } }
            }
        }

        HoverHandler {
            cursorShape: Qt.PointingHandCursor
        }
    }

    Rectangle {
        id: bar
        objectName: "title-bar"
        width: chrome.width
        height: 38
        color: Theme.titleBar

        Behavior on color {
            ColorAnimation { duration: Theme.motion(Theme.themeChangeMs) }
        }

        MouseArea {
            id: dragArea
            objectName: "title-bar-drag-area"
            anchors.left: parent.left
            anchors.right: captions.left
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            acceptedButtons: Qt.LeftButton
            property point pressedAt
            property bool dragging: false

            onPressed: mouse => {
                pressedAt = Qt.point(mouse.x, mouse.y)
                dragging = false
            }
            onPositionChanged: mouse => {
                if (!pressed || dragging)
                    return
                if (Math.abs(mouse.x - pressedAt.x) >= Qt.styleHints.startDragDistance
                        || Math.abs(mouse.y - pressedAt.y) >= Qt.styleHints.startDragDistance) {
                    dragging = true
                    if (chrome.controller)
                        chrome.controller.startDrag()
                }
            }
            onDoubleClicked: if (chrome.controller) chrome.controller.toggleMaximize()

            Text {
                objectName: "title-bar-title"
                anchors.left: parent.left
                anchors.leftMargin: 14
                anchors.verticalCenter: parent.verticalCenter
                text: "Corvena"
                font: Theme.windowTitle.font
                color: Theme.text
            }
        }

        Row {
            id: captions
            anchors.right: parent.right
            anchors.top: parent.top

            CaptionButton {
                objectName: "title-bar-minimize"
                iconName: "remove"
                label: "最小化"
                onClicked: if (chrome.controller) chrome.controller.minimize()
            }
            CaptionButton {
                objectName: "title-bar-maximize"
                iconName: chrome.maximized ? "filter_none" : "crop_square"
                label: chrome.maximized ? "还原" : "最大化"
                onClicked: if (chrome.controller) chrome.controller.toggleMaximize()
            }
            CaptionButton {
                objectName: "title-bar-close"
                iconName: "close"
                label: "关闭到托盘"
                closing: true
                onClicked: if (chrome.controller) chrome.controller.close()
            }
        }

        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 1
            color: Theme.hairline
        }
    }

    Item {
        id: body
        objectName: "title-bar-content"
        width: chrome.width
        height: Math.max(0, chrome.height - bar.height)
    }
}
