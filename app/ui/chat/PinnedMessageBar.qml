import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// The chat's current pin above the timeline: where it stands among the pins,
// its label, and the controls to see all pins or unpin the one shown. A tap
// locates the pin and moves the bar on to the next one.
Rectangle {
    id: bar
    objectName: "pinned-message-bar"
    required property ChatPageController controller
    signal showAll()
    signal unpin()

    readonly property int count: Math.max(1, controller.pinnedCount)
    readonly property int index: Math.max(0, Math.min(count - 1, controller.pinnedIndex))
    readonly property bool groupChat: controller.pinnedSender.length > 0
    // With more than four pins the indicator's four segments stand for the
    // first, the second, any middle one and the last.
    readonly property int segments: Math.min(count, 4)
    readonly property int activeSegment: count <= 4 ? index
                                        : index === 0 ? 0 : index === count - 1 ? 3 : index === 1 ? 1 : 2

    implicitHeight: 50
    color: Theme.surface
    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 0.6
        color: Theme.withAlpha(Theme.outlineVariant, Theme.dark ? 0.3 : 0.36)
    }
    Rectangle {
        anchors.fill: parent
        color: Theme.withAlpha(Theme.brand, tap.pressed ? (Theme.dark ? 0.1 : 0.06)
                                          : hover.hovered ? (Theme.dark ? 0.06 : 0.03) : 0)
    }
    HoverHandler { id: hover }
    TapHandler {
        id: tap
        onTapped: bar.controller.tapPinnedBar()
        onLongPressed: bar.showAll()
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 8
        anchors.topMargin: 6
        anchors.bottomMargin: 6
        spacing: 0

        Column {
            objectName: "pinned-indicator"
            Layout.preferredWidth: 2.8
            Layout.preferredHeight: 32
            Layout.alignment: Qt.AlignVCenter
            spacing: 0
            Repeater {
                model: bar.segments
                delegate: Item {
                    required property int index
                    width: 2.8
                    height: 32 / bar.segments
                    Rectangle {
                        anchors.fill: parent
                        anchors.topMargin: bar.segments > 1 ? 1.1 : 0
                        anchors.bottomMargin: bar.segments > 1 ? 1.1 : 0
                        radius: 2
                        color: index === bar.activeSegment ? Theme.brand
                                                           : Theme.withAlpha(Theme.brand, Theme.dark ? 0.28 : 0.22)
                        Behavior on color { ColorAnimation { duration: Theme.motion(175); easing.type: Easing.OutCubic } }
                    }
                }
            }
        }
        Item { Layout.preferredWidth: 10 }

        Loader {
            Layout.preferredWidth: 34
            Layout.preferredHeight: 34
            Layout.rightMargin: 10
            Layout.alignment: Qt.AlignVCenter
            visible: active
            active: bar.controller.pinnedTile !== null
            sourceComponent: PinnedThumbnail {
                tile: bar.controller.pinnedTile
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            Column {
                id: lines
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                spacing: 2
                Row {
                    width: parent.width
                    spacing: 0
                    Text {
                        text: bar.count === 1 ? "置顶消息" : "置顶消息 #" + (bar.index + 1)
                        font.pixelSize: 13
                        font.weight: Font.Bold
                        color: Theme.brand
                    }
                    Text {
                        visible: bar.count > 1
                        text: " / " + bar.count
                        font.pixelSize: 12
                        font.weight: Font.DemiBold
                        color: Theme.withAlpha(Theme.brand, 0.58)
                        anchors.baseline: parent.children[0].baseline
                    }
                    Text {
                        visible: bar.groupChat
                        width: Math.max(0, lines.width - parent.children[0].width - parent.children[1].width)
                        text: " · " + bar.controller.pinnedSender
                        font.pixelSize: 12
                        font.weight: Font.Medium
                        color: Theme.secondaryText
                        elide: Text.ElideRight
                        anchors.baseline: parent.children[0].baseline
                    }
                }
                Row {
                    width: parent.width
                    spacing: 4
                    Icon {
                        id: inlineIcon
                        objectName: "pinned-inline-icon"
                        visible: bar.controller.pinnedIcon.length > 0
                        anchors.verticalCenter: parent.verticalCenter
                        name: bar.controller.pinnedIcon || "description"
                        size: 14
                        color: Theme.withAlpha(Theme.brand, 0.82)
                    }
                    Text {
                        objectName: "pinned-label"
                        width: parent.width - (inlineIcon.visible ? inlineIcon.width + parent.spacing : 0)
                        text: bar.controller.pinnedLabel
                        font.pixelSize: 13
                        color: Theme.withAlpha(Theme.text, 0.88)
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                }
            }
        }
        Item { Layout.preferredWidth: 4 }

        // One pin: see it and unpin it; several: a pill with their number.
        IconButton {
            visible: bar.count === 1
            implicitWidth: 34
            implicitHeight: 34
            iconName: "push_pin"
            tone: Theme.secondaryText
            tooltip: "查看置顶消息"
            onClicked: bar.showAll()
        }
        IconButton {
            objectName: "pinned-unpin"
            visible: bar.count === 1 && bar.controller.canManagePins && !bar.controller.pinBusy
            implicitWidth: 34
            implicitHeight: 34
            iconName: "close"
            tone: Theme.secondaryText
            tooltip: "取消当前置顶"
            onClicked: bar.unpin()
        }
        Rectangle {
            objectName: "pinned-all"
            visible: bar.count > 1
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: pill.implicitWidth + 18
            implicitHeight: 28
            radius: 14
            color: Theme.withAlpha(Theme.brand, Theme.dark ? 0.18 : 0.1)
            Row {
                id: pill
                anchors.centerIn: parent
                spacing: 3
                Icon {
                    name: "push_pin"
                    size: 14
                    color: Theme.brand
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    text: bar.count
                    font.pixelSize: 12
                    font.weight: Font.Bold
                    color: Theme.brand
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            HintToolTip {
                visible: pillHover.hovered
                text: "查看全部 " + bar.count + " 条置顶消息"
            }
            HoverHandler { id: pillHover }
            TapHandler { onTapped: bar.showAll() }
        }
    }
}
