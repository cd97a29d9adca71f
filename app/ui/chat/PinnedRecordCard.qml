import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// One pinned record: who and when, the message clamped to six lines, and
// its actions. The current pin has a stronger border.
Rectangle {
    id: card
    objectName: "pinned-record-" + record.id
    property var record: ({})
    signal locate()
    signal detail()
    signal unpin()

    implicitHeight: column.implicitHeight + 24
    radius: 16
    color: Theme.surface
    border.width: record.current ? 1.5 : 1
    border.color: record.current ? Theme.withAlpha(Theme.brand, 0.7)
                                 : Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
    Behavior on border.color { ColorAnimation { duration: Theme.motion(180) } }

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 12
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            Avatar {
                size: 32
                initial: card.record.senderInitial || "?"
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 1
                Text {
                    Layout.fillWidth: true
                    text: card.record.sender || ""
                    elide: Text.ElideRight
                    font: Theme.labelLarge.font
                    color: Theme.text
                }
                Text {
                    text: card.record.pinTime || ""
                    font: Theme.bodySmall.font
                    color: Theme.secondaryText
                }
            }
            Rectangle {
                readonly property bool marked: card.record.latest || card.record.current
                implicitWidth: badge.implicitWidth + 14
                implicitHeight: 22
                radius: 11
                color: marked ? Theme.withAlpha(Theme.brand, 0.12) : Theme.withAlpha(Theme.text, 0.06)
                Text {
                    id: badge
                    anchors.centerIn: parent
                    text: "#" + card.record.number + (card.record.latest ? " 最新" : "")
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    color: parent.marked ? Theme.brand : Theme.secondaryText
                }
            }
        }

        PinnedMessageContent {
            objectName: "pinned-record-open-" + card.record.id
            Layout.fillWidth: true
            record: card.record
            clamp: true
            maxLines: 6
            TapHandler { onTapped: card.record.long ? card.detail() : card.locate() }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.withAlpha(Theme.hairline, Theme.dividerOpacity)
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 4
            PinCardAction {
                objectName: "pinned-locate-" + card.record.id
                icon: "my_location"
                label: "定位到聊天"
                tone: Theme.brand
                onTapped: card.locate()
            }
            PinCardAction {
                objectName: "pinned-detail-" + card.record.id
                icon: "article"
                label: card.record.long ? "展开全文" : "详情"
                tone: Theme.secondaryText
                onTapped: card.detail()
            }
            Item { Layout.fillWidth: true }
            PinCardAction {
                objectName: "pinned-unpin-" + card.record.id
                visible: card.record.canUnpin === true
                enabled: !card.record.busy
                icon: "push_pin"
                label: card.record.busy ? "处理中…" : "取消置顶"
                tone: Theme.error
                onTapped: card.unpin()
            }
        }
    }
}
