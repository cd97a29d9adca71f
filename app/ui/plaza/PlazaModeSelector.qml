import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// The plaza's mode switch: "广场" and "群组" ("生态" too when offered), with
// a highlight that slides to the current mode. A tap always reports its
// mode; a mode that is not offered highlights the first slot.
Item {
    id: selector
    property int currentMode: 0
    property bool allThree: false
    signal chosen(int mode)

    readonly property var modes: allThree ? [0, 1, 2] : [0, 2]
    readonly property var labels: ["广场", "生态", "群组"]
    readonly property var keys: ["plaza-mode-feed", "plaza-mode-ecosystem", "plaza-mode-groups"]
    readonly property int current: Math.max(0, modes.indexOf(currentMode))

    implicitWidth: 236
    implicitHeight: 40

    Rectangle {
        anchors.fill: parent
        radius: 20
        color: Theme.withAlpha(Theme.text, Theme.dark ? 0.06 : 0.04)
        border.width: 0.75
        border.color: Theme.withAlpha(Theme.outlineVariant, 0.6)

        Item {
            id: inner
            anchors.fill: parent
            anchors.margins: 3
            readonly property real slot: width / selector.modes.length

            Rectangle {
                id: highlight
                objectName: "plaza-mode-highlight"
                width: inner.slot
                height: inner.height
                radius: 17
                color: Theme.surface
                x: (selector.LayoutMirroring.enabled ? selector.modes.length - 1 - selector.current : selector.current) * inner.slot
                Behavior on x { NumberAnimation { duration: Theme.motion(210); easing: Theme.glide } }
                SoftShadow { radius: highlight.radius; spread: 3; drop: 1; strength: Theme.dark ? 0.32 : 0.1; hollow: true }
            }

            Row {
                anchors.fill: parent
                Repeater {
                    model: selector.modes
                    Item {
                        id: slot
                        required property int modelData
                        required property int index
                        readonly property bool selected: index === selector.current
                        objectName: selector.keys[modelData]
                        width: inner.slot
                        height: inner.height
                        activeFocusOnTab: true
                        Accessible.role: Accessible.RadioButton
                        Accessible.name: selector.labels[modelData]
                        Accessible.checkable: true
                        Accessible.checked: selected
                        Accessible.onPressAction: selector.chosen(modelData)
                        Keys.onSpacePressed: selector.chosen(modelData)
                        Keys.onReturnPressed: selector.chosen(modelData)
                        Text {
                            anchors.centerIn: parent
                            text: selector.labels[slot.modelData]
                            font: slot.selected ? Theme.segmentLabelSelected.font : Theme.segmentLabel.font
                            color: slot.selected ? Theme.text : Theme.secondaryText
                        }
                        FocusRing { cornerRadius: 17; anchors.margins: 0; visible: slot.activeFocus }
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: selector.chosen(slot.modelData)
                        }
                    }
                }
            }
        }
    }
}
