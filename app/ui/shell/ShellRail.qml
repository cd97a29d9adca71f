import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Corvena.Ui

// The wide layout's navigation rail: the brand mark, then one destination
// per section near the top.
Rectangle {
    id: rail
    objectName: "shell-rail"
    required property AppShellState shell
    implicitWidth: 76
    color: Theme.withAlpha(Theme.surface, Theme.dark ? 0.55 : 0.7)

    Rectangle {
        anchors.right: parent.right
        width: 1
        height: parent.height
        color: Theme.withAlpha(Theme.hairline, Theme.dividerOpacity)
    }

    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        topPadding: 16
        spacing: 0

        BrandMark {
            anchors.horizontalCenter: parent.horizontalCenter
        }

        Item { width: 1; height: 24 }

        Column {
            spacing: 6
            anchors.horizontalCenter: parent.horizontalCenter
            Repeater {
                model: rail.shell.sections
                delegate: T.AbstractButton {
                    id: destination
                    required property int index
                    required property string label
                    required property string iconName
                    required property bool avatar
                    required property string badgeText
                    readonly property bool selected: rail.shell.section === index

                    objectName: "rail-" + index
                    width: 64
                    height: 60
                    hoverEnabled: true
                    focusPolicy: Qt.TabFocus
                    Accessible.role: Accessible.PageTab
                    Accessible.name: label
                    Accessible.selected: selected
                    onClicked: rail.shell.selectSection(index)

                    contentItem: Item {
                        Rectangle {
                            id: pill
                            anchors.horizontalCenter: parent.horizontalCenter
                            y: 4
                            width: 52
                            height: 30
                            radius: 15
                            color: destination.selected
                                   ? Theme.withAlpha(Theme.brand, Theme.navigationIndicatorOpacity)
                                   : destination.hovered ? Theme.withAlpha(Theme.text, Theme.hoverOpacity) : "transparent"
                            Behavior on color { ColorAnimation { duration: Theme.motion(160) } }
                            NavigationIcon {
                                anchors.centerIn: parent
                                shell: rail.shell
                                icon: destination.iconName
                                avatar: destination.avatar
                                badgeText: destination.badgeText
                                selected: destination.selected
                                size: 24
                                tone: destination.selected ? Theme.brand : Theme.secondaryText
                            }
                        }
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            anchors.top: pill.bottom
                            anchors.topMargin: 4
                            text: destination.label
                            font.pixelSize: 11
                            font.weight: destination.selected ? Font.Bold : Font.Medium
                            color: destination.selected ? Theme.brand : Theme.secondaryText
                        }
                        FocusRing {
                            cornerRadius: 14
                            visible: destination.visualFocus
                        }
                    }
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                }
            }
        }
    }
}
