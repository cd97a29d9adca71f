import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// "引用动态": the user's words above a card of the quoted post. Every edit
// is kept as the quote's draft; "发布" publishes both together.
Rectangle {
    id: root
    objectName: "post-quote-page"
    required property QuotePostPageState page
    readonly property bool canLeave: !root.page.busy
    color: Theme.background

    Keys.onEscapePressed: (event) => {
        event.accepted = true
        if (root.canLeave) root.page.leave()
    }

    RowLayout {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 4
        anchors.rightMargin: 20
        spacing: 8
        PageHeader {
            Layout.fillWidth: true
            title: "引用动态"
            backEnabled: root.canLeave
            onBack: root.page.leave()
        }
        FilledButton {
            objectName: "post-quote-publish"
            implicitHeight: 40
            text: root.page.publishLabel
            enabled: root.page.canPublish
            loading: root.page.busy
            onClicked: root.page.publish()
        }
    }

    Flickable {
        id: scroller
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentHeight: column.implicitHeight + 48
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: Math.min(720, scroller.width - 48)
            x: (scroller.width - width) / 2
            y: 16
            spacing: 16

            TextArea {
                id: field
                objectName: "post-quote-field"
                Layout.fillWidth: true
                Layout.minimumHeight: 4 * font.pixelSize * 1.6
                placeholderText: "说说你的想法…"
                placeholderTextColor: Theme.secondaryText
                wrapMode: TextEdit.Wrap
                font: Theme.bodyLarge.font
                color: Theme.text
                selectByMouse: true
                enabled: !root.page.busy
                background: null
                text: root.page.body
                Component.onCompleted: forceActiveFocus()
                onTextChanged: {
                    if (text.length > root.page.maxLength) {
                        // Input stops at the limit.
                        text = text.slice(0, root.page.maxLength)
                        cursorPosition = text.length
                    }
                    if (text !== root.page.body) root.page.body = text
                }
            }
            Text {
                objectName: "post-quote-counter"
                Layout.alignment: Qt.AlignRight
                text: root.page.length + "/" + root.page.maxLength
                font: Theme.labelSmall.font
                color: root.page.length > root.page.maxLength ? Theme.error : Theme.secondaryText
            }
            Rectangle {
                objectName: "post-quote-card"
                Layout.fillWidth: true
                implicitHeight: quoted.implicitHeight + 28
                radius: 16
                color: Theme.surface
                border.width: 1
                border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
                ColumnLayout {
                    id: quoted
                    anchors.fill: parent
                    anchors.margins: 14
                    spacing: 6
                    Text {
                        Layout.fillWidth: true
                        text: root.page.quotedAuthor
                        elide: Text.ElideRight
                        font: Theme.titleSmall.font
                        color: Theme.text
                    }
                    Text {
                        Layout.fillWidth: true
                        text: root.page.quotedBody
                        wrapMode: Text.Wrap
                        maximumLineCount: 4
                        elide: Text.ElideRight
                        font: Theme.bodyMedium.font
                        color: Theme.secondaryText
                    }
                }
            }
            TransientNotice {
                objectName: "post-quote-error"
                Layout.fillWidth: true
                message: root.page.error
            }
        }
    }
}
