import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// A segmented control whose thumb slides to the selected segment. Fewer than
// two labels show nothing; `selectedIndex` out of range puts the thumb on the
// nearest end. Tapping another segment (mouse, or Space and Enter on the
// focused one) emits `changed`; tapping the selected one does nothing.
Item {
    id: segment
    property var labels: []
    // Icon names matched to the labels by index; may be fewer.
    property var icons: []
    property int selectedIndex: 0
    signal changed(int index)

    readonly property int count: labels ? labels.length : 0
    readonly property int current: Math.max(0, Math.min(count - 1, selectedIndex))
    readonly property int duration: Theme.motion(195)

    implicitWidth: Math.max(200, count * 96)
    implicitHeight: 40
    visible: count >= 2

    Rectangle {
        id: track
        anchors.fill: parent
        radius: 20
        color: Theme.withAlpha(Theme.text, Theme.dark ? 0.06 : 0.04)
        border.width: 0.75
        border.color: Theme.withAlpha(Theme.outlineVariant, 0.6)

        Item {
            id: inner
            anchors.fill: parent
            anchors.margins: 3
            readonly property real slot: segment.count > 0 ? width / segment.count : 0

            Rectangle {
                id: thumb
                objectName: "segment-thumb"
                width: inner.slot
                height: inner.height
                radius: 17
                color: Theme.surface
                x: (segment.LayoutMirroring.enabled ? segment.count - 1 - segment.current : segment.current) * inner.slot
                Behavior on x {
                    NumberAnimation { duration: segment.duration; easing: Theme.glide }
                }
                SoftShadow {
                    radius: thumb.radius
                    spread: 3
                    drop: 1
                    strength: Theme.dark ? 0.32 : 0.1
                    hollow: true
                }
            }

            Row {
                anchors.fill: parent
                Repeater {
                    model: segment.count
                    Item {
                        id: slot
                        required property int index
                        readonly property bool selected: index === segment.current
                        readonly property string icon: index < segment.icons.length ? segment.icons[index] : ""
                        objectName: "segment-" + index
                        width: inner.slot
                        height: inner.height
                        activeFocusOnTab: true
                        Accessible.role: Accessible.RadioButton
                        Accessible.name: segment.labels[index]
                        Accessible.checkable: true
                        Accessible.checked: selected
                        Accessible.onPressAction: slot.choose()

                        function choose() {
                            if (!selected)
                                segment.changed(index)
                        }
                        Keys.onSpacePressed: choose()
                        Keys.onReturnPressed: choose()
                        Keys.onEnterPressed: choose()

                        RowLayout {
                            anchors.centerIn: parent
                            width: Math.min(implicitWidth, parent.width - 12)
                            spacing: 5
                            Icon {
                                visible: slot.icon.length > 0
                                name: slot.icon
                                size: 16
                                color: slot.selected ? Theme.brand : Theme.secondaryText
                                Behavior on color {
                                    ColorAnimation { duration: segment.duration; easing: Theme.glide }
                                }
                            }
                            Text {
                                Layout.fillWidth: true
                                text: segment.labels[slot.index]
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                font: slot.selected ? Theme.segmentLabelSelected.font : Theme.segmentLabel.font
                                color: slot.selected ? Theme.text : Theme.secondaryText
                                Behavior on color {
                                    ColorAnimation { duration: segment.duration; easing: Theme.glide }
                                }
                            }
                        }

                        FocusRing {
                            cornerRadius: 17
                            anchors.margins: 0
                            visible: slot.activeFocus
                        }
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: slot.selected ? Qt.ArrowCursor : Qt.PointingHandCursor
                            onClicked: slot.choose()
                        }
                    }
                }
            }
        }
    }
}
