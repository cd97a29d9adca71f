import QtQuick
import Corvena.Ui

// The vertical letter index beside the narrow list: tap or drag over the
// letters to filter; a bubble shows the letter under the pointer.
Item {
    id: rail
    property var letters: []
    property string selectedLetter: ""
    signal select(string letter)

    readonly property var items: ["全"].concat(letters)
    readonly property real rowHeight: items.length > 0 ? Math.min(21, Math.max(0, height - 8) / items.length) : 0
    readonly property real railHeight: items.length * rowHeight + 8
    property string activeLetter: ""

    width: 108
    visible: rowHeight >= 1

    function choose(letter) {
        const wanted = letter === "全" ? "" : letter
        if (wanted !== rail.selectedLetter)
            rail.select(wanted)
    }

    Item {
        id: column
        width: parent.width
        height: rail.railHeight
        anchors.verticalCenter: parent.verticalCenter

        Rectangle {
            anchors.right: parent.right
            anchors.rightMargin: 9
            width: 24
            height: parent.height
            radius: 15
            color: Theme.surfaceContainerLow
            border.width: 0.75
            border.color: Theme.withAlpha(Theme.outlineVariant, 0.6)
        }

        Column {
            objectName: "contact-index-rail"
            anchors.right: parent.right
            y: 4
            width: 44
            Repeater {
                model: rail.items
                Item {
                    id: entry
                    required property string modelData
                    readonly property bool selected: modelData === "全" ? rail.selectedLetter === "" : modelData === rail.selectedLetter
                    objectName: "contact-letter-" + modelData
                    width: 44
                    height: rail.rowHeight
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData === "全" ? "显示全部联系人" : "筛选 " + modelData
                    Accessible.checked: selected
                    Accessible.onPressAction: rail.choose(modelData)
                    Rectangle {
                        anchors.centerIn: parent
                        width: 19
                        height: Math.min(19, parent.height)
                        radius: 12
                        color: entry.selected ? Theme.brand : "transparent"
                        Behavior on color { ColorAnimation { duration: Theme.motion(110) } }
                        Text {
                            anchors.centerIn: parent
                            text: entry.modelData
                            font.pixelSize: Theme.labelSmall.font.pixelSize
                            font.weight: Font.Bold
                            fontSizeMode: Text.Fit
                            minimumPixelSize: 6
                            width: parent.width
                            height: parent.height
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            color: entry.selected ? Theme.onBrand : Theme.secondaryText
                        }
                    }
                }
            }

            MouseArea {
                // Over the letters: one followed pointer picks the letter under it.
                parent: column
                anchors.right: parent.right
                y: 4
                width: 44
                height: rail.items.length * rail.rowHeight
                cursorShape: Qt.PointingHandCursor
                function pick(y) {
                    const index = Math.max(0, Math.min(rail.items.length - 1, Math.floor(y / rail.rowHeight)))
                    const letter = rail.items[index]
                    if (letter !== rail.activeLetter) {
                        rail.activeLetter = letter
                        rail.choose(letter)
                    }
                }
                onPressed: (mouse) => pick(mouse.y)
                onPositionChanged: (mouse) => { if (pressed) pick(mouse.y) }
                onReleased: rail.activeLetter = ""
                onCanceled: rail.activeLetter = ""
            }
        }

        Rectangle {
            id: bubble
            readonly property int index: rail.items.indexOf(rail.activeLetter)
            x: column.width - 49 - width
            width: 46
            height: Math.min(46, rail.railHeight)
            radius: 16
            color: Theme.brandContainer
            opacity: rail.activeLetter.length > 0 ? 1 : 0
            scale: rail.activeLetter.length > 0 ? 1 : 0.84
            y: Math.max(0, Math.min((Math.max(0, index) + 0.5) * rail.rowHeight + 4 - 22, Math.max(0, rail.railHeight - 44)))
            Accessible.ignored: true
            Behavior on y { NumberAnimation { duration: Theme.motion(100); easing.type: Easing.OutCubic } }
            Behavior on opacity { NumberAnimation { duration: Theme.motion(120) } }
            Behavior on scale { NumberAnimation { duration: Theme.motion(120) } }
            SoftShadow {
                radius: bubble.radius
                spread: 4
                drop: 2
                strength: 0.18
            }
            Text {
                anchors.centerIn: parent
                text: rail.activeLetter
                font.pixelSize: Theme.headlineSmall.font.pixelSize
                font.weight: Font.ExtraBold
                color: Theme.brand
            }
        }
    }
}
