import QtQuick
import QtQuick.Layouts
import QtQuick.Window
import Corvena.Ui

// The one-line advertisement of a placement: the https cover, "广告 · " and the
// title (with the body in the full layout), the feedback menu and the close
// button. Its exposure is sampled by AdvertisingBannerState; it takes no
// space while there is nothing to show.
Item {
    id: root
    property alias placement: host.placement
    property alias chatId: host.chatId
    property alias compact: host.compact
    property alias repository: host.repository
    property alias notices: host.notices
    readonly property AdvertisingBannerState controller: host.banner
    readonly property bool shown: controller !== null && controller.shown
    objectName: "advertising-banner"
    implicitHeight: shown ? card.implicitHeight + (root.compact ? 0 : 16) : 0
    visible: shown

    AdvertisingBannerHost { id: host }

    // Exposure counts only while the banner's page is on top and its tab shown.
    readonly property bool pageCurrent: PageReadVisibility.effective
    onPageCurrentChanged: if (root.controller) root.controller.setPageCurrent(root.pageCurrent)
    onControllerChanged: if (root.controller) root.controller.setPageCurrent(root.pageCurrent)

    Connections {
        target: Qt.application
        function onStateChanged() {
            if (root.controller)
                root.controller.setForeground(Qt.application.state === Qt.ApplicationActive)
        }
    }

    Rectangle {
        id: card
        objectName: "advertising-card"
        width: parent.width
        implicitHeight: row.implicitHeight + 20
        radius: 14
        color: Theme.surfaceContainerLow
        Component.onCompleted: if (root.controller) root.controller.card = card
        Connections {
            target: root
            function onControllerChanged() { if (root.controller) root.controller.card = card }
        }

        RowLayout {
            id: row
            x: 12
            y: 10
            width: card.width - 24
            spacing: 10
            SocialImageView {
                id: cover
                objectName: "advertising-cover"
                visible: root.shown && root.controller.coverUrl.toString().length > 0
                Layout.preferredWidth: root.compact ? 48 : 72
                Layout.preferredHeight: root.compact ? 48 : 64
                // The service's picture routes and storage pictures load through the repository, other https addresses directly.
                source: root.shown ? root.controller.coverUrl.toString() : ""
                repository: root.repository
                fit: FittedImage.Cover
                radius: 6
                // Decoded at 216 pixels across, three times the full layout's width.
                edge: 216 / (Screen.devicePixelRatio > 0 ? Screen.devicePixelRatio : 1)
                onShownChanged: if (shown && root.controller) root.controller.setCoverShown()
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    objectName: "advertising-title"
                    Layout.fillWidth: true
                    text: root.shown ? root.controller.title : ""
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.family: Theme.labelMedium.font.family
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: Theme.text
                }
                Text {
                    Layout.fillWidth: true
                    visible: text.length > 0
                    text: root.shown ? root.controller.body : ""
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                    maximumLineCount: 2
                    font.family: Theme.bodySmall.font.family
                    font.pixelSize: 12
                    color: Theme.secondaryText
                }
                TapHandler { onTapped: root.controller.open() }
                HoverHandler { cursorShape: Qt.PointingHandCursor }
            }
            IconButton {
                objectName: "advertising-feedback"
                iconName: "more_horiz"
                tooltip: "广告反馈"
                onClicked: feedbackMenu.popup()
            }
            IconButton {
                objectName: "advertising-close"
                iconName: "close"
                tooltip: "关闭广告"
                onClicked: root.controller.close()
            }
        }

        PopupMenu {
            id: feedbackMenu
            PopupMenuItem { text: "不感兴趣"; onTriggered: root.controller.chooseFeedback("uninterested") }
            PopupMenuItem { text: "举报广告"; onTriggered: root.controller.chooseFeedback("report") }
            PopupMenuItem { text: "关闭我看到的广告"; onTriggered: root.controller.chooseFeedback("disable") }
        }
    }
}
