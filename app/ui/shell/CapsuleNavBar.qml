import QtQuick
import QtQuick.Templates as T
import Corvena.Ui

// The compact layout's navigation: one entry per section over a selection
// pill that slides to the selected one.
Item {
    id: bar
    required property AppShellState shell
    signal chosen(int index)
    implicitHeight: 60

    readonly property int count: shell.sections.rowCount()
    readonly property real entryWidth: (width - 12) / Math.max(1, count)
    readonly property int clampedIndex: Math.max(0, Math.min(count - 1, shell.section))

    Rectangle {
        objectName: "capsule-pill"
        x: 6 + bar.clampedIndex * bar.entryWidth
        y: 5
        width: bar.entryWidth
        height: bar.height - 10
        radius: height / 2
        color: Theme.withAlpha(Theme.brand, Theme.dark ? 0.2 : 0.12)
        Behavior on x { NumberAnimation { duration: Theme.motion(210); easing: Theme.glide } }
    }

    Row {
        x: 6
        y: 5
        Repeater {
            model: bar.shell.sections
            delegate: T.AbstractButton {
                id: entry
                required property int index
                required property string label
                required property string iconName
                required property bool avatar
                required property string badgeText
                readonly property bool selected: bar.shell.section === index
                readonly property color tone: selected ? Theme.brand : Theme.secondaryText

                objectName: "capsule-" + index
                width: bar.entryWidth
                height: bar.height - 10
                hoverEnabled: true
                focusPolicy: Qt.TabFocus
                Accessible.role: Accessible.Button
                Accessible.name: label
                Accessible.checked: selected
                onClicked: bar.chosen(index)

                contentItem: Column {
                    spacing: 2
                    topPadding: 5
                    NavigationIcon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        shell: bar.shell
                        icon: entry.iconName
                        avatar: entry.avatar
                        badgeText: entry.badgeText
                        selected: entry.selected
                        size: 21
                        tone: entry.tone
                    }
                    Text {
                        width: entry.width - 8
                        anchors.horizontalCenter: parent.horizontalCenter
                        horizontalAlignment: Text.AlignHCenter
                        elide: Text.ElideRight
                        text: entry.label
                        font.pixelSize: 11
                        font.weight: entry.selected ? Font.Bold : Font.Medium
                        color: entry.tone
                        Behavior on color { ColorAnimation { duration: Theme.motion(180); easing.type: Easing.OutCubic } }
                    }
                }
                background: Rectangle {
                    radius: height / 2
                    color: entry.hovered && !entry.selected ? Theme.withAlpha(Theme.text, Theme.hoverOpacity) : "transparent"
                    FocusRing {
                        cornerRadius: parent.radius
                        visible: entry.visualFocus
                    }
                }
                HoverHandler { cursorShape: Qt.PointingHandCursor }
            }
        }
    }
}
