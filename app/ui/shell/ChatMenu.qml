import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// A small menu at a point: a list of entries ({value, label, icon}, with an
// optional subtitle and iconColor); choosing one closes the menu and reports
// its value.
Popup {
    id: menu
    property var entries: []
    signal chosen(string value)

    padding: 6
    width: 200
    modal: false
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    background: Rectangle {
        radius: 14
        color: Theme.surface
        border.width: 0.75
        border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
        SoftShadow {
            radius: parent.radius
            spread: 10
            drop: 4
            strength: Theme.menuShadowOpacity
            hollow: true
        }
    }
    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Theme.motion(120); easing.type: Easing.OutCubic }
        NumberAnimation { property: "scale"; from: 0.94; to: 1; duration: Theme.motion(160); easing.type: Easing.OutCubic }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: Theme.motion(90); easing.type: Easing.InCubic }
    }

    contentItem: Column {
        spacing: 2
        Repeater {
            model: menu.entries
            delegate: Rectangle {
                id: entry
                required property var modelData
                required property int index
                objectName: "menu-" + modelData.value
                width: menu.availableWidth
                height: entry.modelData.subtitle ? 48 : 40
                radius: 10
                color: entryHover.hovered || entry.activeFocus ? Theme.withAlpha(Theme.text, Theme.hoverOpacity * 1.6)
                                                              : "transparent"
                activeFocusOnTab: true
                focus: index === 0
                Keys.onReturnPressed: { menu.close(); menu.chosen(modelData.value) }
                Keys.onDownPressed: nextItemInFocusChain(true).forceActiveFocus()
                Keys.onUpPressed: nextItemInFocusChain(false).forceActiveFocus()
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    spacing: 12
                    Icon {
                        name: entry.modelData.icon
                        size: 20
                        color: entry.modelData.iconColor || Theme.secondaryText
                    }
                    Column {
                        Layout.fillWidth: true
                        spacing: 1
                        Text {
                            width: parent.width
                            text: entry.modelData.label
                            elide: Text.ElideRight
                            font: Theme.bodyMedium.font
                            color: Theme.text
                        }
                        Text {
                            width: parent.width
                            visible: !!entry.modelData.subtitle
                            text: entry.modelData.subtitle || ""
                            elide: Text.ElideRight
                            font: Theme.bodySmall.font
                            color: Theme.secondaryText
                        }
                    }
                }
                HoverHandler {
                    id: entryHover
                    cursorShape: Qt.PointingHandCursor
                }
                // The press is the entry's alone, so the click never reaches
                // the row or list under the menu.
                TapHandler {
                    gesturePolicy: TapHandler.ReleaseWithinBounds
                    onTapped: {
                        menu.close()
                        menu.chosen(entry.modelData.value)
                    }
                }
            }
        }
    }
}
