import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// The public group directory: the search field, a thin progress strip and
// the cards in one to three columns, with skeletons before the first answer.
Item {
    id: view
    objectName: "group-discovery"
    required property GroupDiscoveryState controller
    property real leftInset: 16
    property real rightInset: 16
    property real topInset: 12
    property real bottomInset: 0
    readonly property int columns: controller.columns
    readonly property real gridWidth: width - leftInset - rightInset
    readonly property real cellWidth: Math.floor((gridWidth + 10) / columns)

    // Text scaled beyond the normal 14 px grows the cards.
    TextMetrics { id: bodyText; font: Theme.bodyMedium.font; text: "字" }
    Binding { target: view.controller; property: "textScale"; value: Math.max(1, bodyText.font.pixelSize / 14) }

    FilledTextField {
        id: search
        objectName: "group-discovery-search"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: view.leftInset
        anchors.rightMargin: view.rightInset
        anchors.topMargin: view.topInset
        leadingIcon: "search"
        placeholderText: "搜索群名、简介或 @用户名"
        maximumLength: 60
        text: view.controller.query
        onTextEdited: view.controller.query = text
        onAccepted: view.controller.submit()
        rightPadding: clearButton.visible ? 44 : 16
        IconButton {
            id: clearButton
            objectName: "group-discovery-clear"
            anchors.right: parent.right
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            visible: view.controller.query.length > 0
            iconName: "close"
            tooltip: "清除搜索"
            onClicked: view.controller.clearQuery()
        }
    }
    Item {
        id: strip
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: search.bottom
        anchors.topMargin: 8
        height: 2
        LinearProgress {
            anchors.fill: parent
            visible: view.controller.loading
        }
    }

    // Skeletons until the first answer.
    Grid {
        objectName: "group-discovery-skeleton"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: strip.bottom
        anchors.leftMargin: view.leftInset
        anchors.rightMargin: view.rightInset
        anchors.topMargin: 10
        visible: view.controller.showSkeleton
        columns: view.columns
        spacing: 10
        Repeater {
            model: 3
            Rectangle {
                width: view.cellWidth - 10
                height: view.controller.cardHeight
                radius: 18
                color: Theme.surface
                border.width: 0.75
                border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
                Column {
                    x: 16
                    y: 16
                    spacing: 12
                    Rectangle { width: 52; height: 52; radius: 14; color: Theme.withAlpha(Theme.text, 0.07) }
                    Rectangle { width: 120; height: 13; radius: 6; color: Theme.withAlpha(Theme.text, 0.07) }
                    Rectangle { width: 180; height: 10; radius: 5; color: Theme.withAlpha(Theme.text, 0.07) }
                    Rectangle { width: view.cellWidth - 42; height: 10; radius: 5; color: Theme.withAlpha(Theme.text, 0.07) }
                }
            }
        }
    }

    // The message in place of the list.
    ColumnLayout {
        objectName: "group-discovery-message"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: strip.bottom
        anchors.topMargin: 56
        width: Math.min(parent.width - 48, 360)
        visible: view.controller.messageKind.length > 0
        spacing: 10
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 64
            implicitHeight: 64
            radius: 32
            color: Theme.withAlpha(Theme.brand, 0.1)
            Icon {
                anchors.centerIn: parent
                name: view.controller.messageKind === "error" ? "cloud_off"
                      : view.controller.messageKind === "noMatch" ? "search_off" : "travel_explore"
                size: 30
                color: Theme.brand
            }
        }
        Text {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: view.controller.messageTitle
            wrapMode: Text.Wrap
            font: Theme.titleMedium.font
            color: Theme.text
        }
        Text {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: view.controller.messageText
            wrapMode: Text.Wrap
            font: Theme.bodyMedium.font
            color: Theme.secondaryText
        }
        FilledButton {
            objectName: "group-discovery-retry"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 6
            visible: view.controller.messageKind === "error"
            implicitHeight: 42
            iconName: "refresh"
            text: "重新加载"
            enabled: !view.controller.refreshing
            onClicked: view.controller.submit()
        }
    }

    GridView {
        id: grid
        objectName: "group-discovery-grid"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: strip.bottom
        anchors.bottom: parent.bottom
        anchors.leftMargin: view.leftInset
        anchors.rightMargin: view.rightInset - 10
        visible: grid.count > 0
        clip: true
        cellWidth: view.cellWidth
        cellHeight: view.controller.cardHeight + 10
        boundsBehavior: Flickable.DragOverBounds
        model: view.controller.cards
        ScrollBar.vertical: ScrollBar {}
        onDragEnded: if (contentY < -64 && !view.controller.refreshing) view.controller.refresh()

        header: Item {
            width: grid.width - 10
            height: 48
            RowLayout {
                anchors.fill: parent
                anchors.topMargin: 6
                spacing: 8
                Icon { name: "public"; size: 18; color: Theme.brand }
                Text {
                    Layout.fillWidth: true
                    text: view.controller.headerTitle
                    font: Theme.titleSmall.font
                    color: Theme.text
                }
                Text {
                    objectName: "group-discovery-count"
                    text: view.controller.countText
                    font: Theme.bodySmall.font
                    color: Theme.secondaryText
                }
            }
        }
        footer: Item {
            width: grid.width - 10
            height: view.controller.hasMore ? 64 + view.bottomInset : view.bottomInset
            TextButton {
                objectName: "group-discovery-more"
                anchors.horizontalCenter: parent.horizontalCenter
                y: 8
                visible: view.controller.hasMore
                iconName: view.controller.loading ? "" : "expand_more"
                text: view.controller.loading ? "加载中…" : "查看更多群组"
                enabled: !view.controller.loading
                onClicked: view.controller.more()
            }
        }
        delegate: GroupDiscoveryCard {
            width: grid.cellWidth - 10
            height: view.controller.cardHeight
            repository: view.controller.repository
            horizontal: view.columns === 1
            onOpened: (id) => view.controller.open(id)
        }
    }
}
