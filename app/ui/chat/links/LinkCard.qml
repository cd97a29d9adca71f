import QtQuick
import Corvena.Ui

// The preview card of a link to one of the service's pages under a message:
// its label, the avatar (or the kind's icon), the title and up to two lines
// of body. The state (C++) holds the preview and what a tap does.
Item {
    id: card
    // {text, kind, target, repository} of the timeline.
    property var link: ({})
    signal activated(string href)

    implicitWidth: 248
    implicitHeight: content.height + 20
    objectName: "link-card"

    LinkCardState {
        id: state
        repository: card.link.repository || null
        link: card.link
        onActivated: (href) => card.activated(href)
    }

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: Theme.withAlpha(Theme.brand, Theme.dark ? 0.14 : 0.07)
        clip: true
        Rectangle {
            width: 3
            height: parent.height
            color: Theme.brand
        }
    }

    Column {
        id: content
        x: 13
        y: 10
        width: card.width - 23
        spacing: 6
        Row {
            width: parent.width
            spacing: 6
            Text {
                objectName: "link-card-label"
                width: parent.width - (spinner.visible ? spinner.width + 6 : 0)
                text: state.topLine
                font: Theme.labelSmall.font
                color: Theme.brand
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            BusySpinner {
                id: spinner
                visible: state.loading && !state.hasSnapshot
                width: 12
                height: 12
                thickness: 1.5
            }
        }
        Row {
            width: parent.width
            spacing: 10
            Item {
                width: 40
                height: 40
                SocialImageView {
                    anchors.fill: parent
                    visible: state.avatarUrl.length > 0
                    source: state.avatarUrl
                    repository: card.link.repository || null
                    avatar: true
                }
                Rectangle {
                    anchors.fill: parent
                    visible: state.avatarUrl.length === 0
                    radius: 20
                    color: Theme.withAlpha(Theme.brand, Theme.dark ? 0.22 : 0.12)
                    Icon {
                        anchors.centerIn: parent
                        name: state.icon
                        size: 22
                        color: Theme.brand
                    }
                }
            }
            Text {
                objectName: "link-card-title"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 50
                text: state.title
                font: Theme.titleSmall.font
                color: Theme.text
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }
        Text {
            objectName: "link-card-body"
            visible: state.showBody
            width: parent.width
            text: state.body
            font: Theme.bodySmall.font
            color: state.hasSnapshot ? Theme.secondaryText : Theme.brand
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
    }

    HoverHandler { cursorShape: state.hasSnapshot || state.failed ? Qt.PointingHandCursor : Qt.ArrowCursor }
    TapHandler { onTapped: state.tap() }
}
