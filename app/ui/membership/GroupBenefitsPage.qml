import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// "群组权益": the group's figures, capacity expansion bought with coins, the directory
// listing, and the features still to come.
Rectangle {
    id: page
    required property GroupBenefitsState controller
    objectName: "group-benefits-page"
    color: Theme.background

    component SectionTitle: RowLayout {
        property string title
        property string note
        Layout.fillWidth: true
        Layout.topMargin: 6
        Text {
            Layout.fillWidth: true
            text: parent.title
            font: Theme.titleMedium.font
            color: Theme.text
        }
        Text {
            text: parent.note
            font: Theme.bodySmall.font
            color: Theme.secondaryText
        }
    }
    component StatusChip: Rectangle {
        property string text
        property bool highlighted: false
        implicitWidth: chipLabel.implicitWidth + 16
        implicitHeight: chipLabel.implicitHeight + 6
        radius: height / 2
        color: highlighted ? Theme.withAlpha(Theme.brand, 0.12) : Theme.surfaceContainerLow
        Text {
            id: chipLabel
            anchors.centerIn: parent
            text: parent.text
            font: Theme.labelSmall.font
            color: parent.highlighted ? Theme.brand : Theme.secondaryText
        }
    }
    component FeatureIcon: Rectangle {
        property string name
        implicitWidth: 40
        implicitHeight: 40
        radius: 12
        color: Theme.withAlpha(Theme.brand, 0.1)
        Icon {
            anchors.centerIn: parent
            name: parent.name
            size: 22
            color: Theme.brand
        }
    }
    component Card: Rectangle {
        default property alias content: inner.data
        Layout.fillWidth: true
        implicitHeight: inner.implicitHeight + 32
        radius: 18
        color: Theme.surface
        border.width: 0.75
        border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
        ColumnLayout {
            id: inner
            x: 16
            y: 16
            width: parent.width - 32
            spacing: 10
        }
    }

    PageHeader {
        id: appBar
        anchors.left: parent.left
        anchors.right: parent.right
        title: "群组权益"
        scrolled: flick.contentY > 0
        onBack: page.controller.back()
        IconButton {
            objectName: "group-benefits-refresh"
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            iconName: "refresh"
            tooltip: "刷新"
            enabled: !page.controller.loadInFlight
            onClicked: page.controller.reload()
        }
    }

    Flickable {
        id: flick
        objectName: "group-benefits-list"
        anchors.top: appBar.bottom
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        contentHeight: body.implicitHeight + 48
        clip: true
        boundsBehavior: Flickable.DragOverBounds
        onDragEnded: if (contentY < -64) page.controller.reload()
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: body
            width: Math.min(flick.width - 32, 760)
            x: (flick.width - width) / 2
            y: 12
            spacing: 14

            // The headline card.
            Card {
                objectName: "group-benefits-hero"
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12
                    FeatureIcon { name: "workspace_premium" }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            Layout.fillWidth: true
                            text: page.controller.groupName
                            elide: Text.ElideRight
                            font: Theme.titleLarge.font
                            color: Theme.text
                        }
                        Text {
                            Layout.fillWidth: true
                            text: "群组能力按群主会员等级开放"
                            elide: Text.ElideRight
                            font: Theme.bodySmall.font
                            color: Theme.secondaryText
                        }
                    }
                    StatusChip { text: "会员权益"; highlighted: true }
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    Repeater {
                        model: [
                            { caption: "群组人数上限", value: page.controller.limitValue, note: page.controller.memberNote },
                            { caption: "公域展示", value: page.controller.listed ? "已开启" : "未开启",
                              note: page.controller.listed ? "当前展示中" : "可前往开启" }
                        ]
                        delegate: Rectangle {
                            required property var modelData
                            Layout.fillWidth: true
                            implicitHeight: stat.implicitHeight + 24
                            radius: 14
                            color: Theme.surfaceContainerLow
                            ColumnLayout {
                                id: stat
                                x: 12
                                y: 12
                                width: parent.width - 24
                                spacing: 2
                                Text { text: modelData.caption; font: Theme.labelSmall.font; color: Theme.secondaryText }
                                Text { text: modelData.value; font: Theme.titleMedium.font; color: Theme.text }
                                Text { text: modelData.note; font: Theme.bodySmall.font; color: Theme.secondaryText }
                            }
                        }
                    }
                }
            }

            SectionTitle { title: "已开放能力"; note: "由当前会员权益决定" }

            LinearProgress {
                Layout.fillWidth: true
                visible: page.controller.loading
            }

            // The error card.
            Card {
                objectName: "group-benefits-error"
                visible: !page.controller.loading && page.controller.message.length > 0
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    Icon { name: "error_outline"; size: 22; color: Theme.danger }
                    Text {
                        Layout.fillWidth: true
                        text: page.controller.message
                        wrapMode: Text.Wrap
                        font: Theme.bodyMedium.font
                        color: Theme.text
                    }
                    TextButton {
                        objectName: "group-benefits-retry"
                        text: "重试"
                        enabled: !page.controller.expanding
                        onClicked: page.controller.reload()
                    }
                }
            }

            // The expansion card.
            Card {
                objectName: "group-benefits-expansion"
                visible: !page.controller.loading && page.controller.message.length === 0
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12
                    FeatureIcon { name: "group_add" }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text { text: "群组扩容"; font: Theme.titleSmall.font; color: Theme.text }
                        Text {
                            Layout.fillWidth: true
                            text: "提升本群人数上限，立即生效，可重复购买"
                            wrapMode: Text.Wrap
                            font: Theme.bodySmall.font
                            color: Theme.secondaryText
                        }
                    }
                    StatusChip {
                        text: page.controller.canManage ? "可购买" : "仅群主/管理员"
                        highlighted: page.controller.canManage
                    }
                }
                Text {
                    visible: page.controller.options.count === 0
                    text: "当前没有可用的扩容档位"
                    font: Theme.bodyMedium.font
                    color: Theme.secondaryText
                }
                RowLayout {
                    visible: page.controller.options.count > 0
                    Layout.fillWidth: true
                    spacing: 8
                    Repeater {
                        model: page.controller.options
                        delegate: Rectangle {
                            id: option
                            required property var size
                            required property string label
                            required property string price
                            required property bool selected
                            objectName: "group-benefits-option:" + size
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            implicitHeight: optionColumn.implicitHeight + 20
                            radius: 14
                            color: selected ? Theme.withAlpha(Theme.brand, 0.08) : Theme.surfaceContainerLow
                            border.width: selected ? 1.5 : 0
                            border.color: Theme.brand
                            ColumnLayout {
                                id: optionColumn
                                anchors.centerIn: parent
                                spacing: 2
                                Text {
                                    Layout.alignment: Qt.AlignHCenter
                                    text: option.label
                                    font: Theme.titleSmall.font
                                    color: option.selected ? Theme.brand : Theme.text
                                }
                                Text {
                                    Layout.alignment: Qt.AlignHCenter
                                    text: option.price
                                    font: Theme.bodySmall.font
                                    color: Theme.secondaryText
                                }
                            }
                            HoverHandler {
                                enabled: page.controller.canManage
                                cursorShape: Qt.PointingHandCursor
                            }
                            TapHandler {
                                enabled: page.controller.canManage && !page.controller.expanding
                                onTapped: page.controller.select(option.size)
                            }
                        }
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    Text {
                        Layout.fillWidth: true
                        text: page.controller.limitLine
                        elide: Text.ElideRight
                        font: Theme.bodySmall.font
                        color: Theme.secondaryText
                    }
                    FilledButton {
                        objectName: "group-benefits-buy"
                        text: "购买扩容"
                        loading: page.controller.expanding
                        enabled: page.controller.canBuy
                        onClicked: page.controller.expand()
                    }
                }
            }

            // The listing card.
            Card {
                objectName: "group-benefits-listing"
                visible: !page.controller.loading && page.controller.message.length === 0
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12
                    FeatureIcon { name: "travel_explore" }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text { text: "公域展示"; font: Theme.titleSmall.font; color: Theme.text }
                        Text {
                            Layout.fillWidth: true
                            text: "开通后可曝光在广场-群组中通过群名、简介或用户名搜索到本群"
                            wrapMode: Text.Wrap
                            font: Theme.bodySmall.font
                            color: Theme.secondaryText
                        }
                    }
                    StatusChip {
                        text: page.controller.listed ? "已开启" : "未开启"
                        highlighted: page.controller.listed
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    Text {
                        Layout.fillWidth: true
                        text: page.controller.quotaLine
                        elide: Text.ElideRight
                        font: Theme.bodySmall.font
                        color: Theme.secondaryText
                    }
                    TextButton {
                        objectName: "group-benefits-manage-listing"
                        text: page.controller.owner ? "管理展示" : "仅群主可管理"
                        enabled: page.controller.owner
                        onClicked: page.controller.openPublicListing()
                    }
                }
            }

            SectionTitle { title: "即将开放"; note: "后续版本逐步上线" }
            Card {
                Repeater {
                    model: page.controller.comingSoon
                    delegate: RowLayout {
                        id: coming
                        required property string icon
                        required property string title
                        required property string subtitle
                        objectName: "group-benefits-coming:" + title
                        Layout.fillWidth: true
                        spacing: 12
                        FeatureIcon { name: coming.icon }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text { text: coming.title; font: Theme.titleSmall.font; color: Theme.text }
                            Text {
                                Layout.fillWidth: true
                                text: coming.subtitle
                                elide: Text.ElideRight
                                font: Theme.bodySmall.font
                                color: Theme.secondaryText
                            }
                        }
                        StatusChip { text: "即将开放" }
                        TapHandler { onTapped: page.controller.comingSoonTapped(coming.title) }
                    }
                }
            }

            Text {
                Layout.fillWidth: true
                text: "群组权益按群主当前会员等级开放。会员到期、群组转让或展示名额减少时，相关权益会自动关闭。扩容和公域展示的具体价格以本页和后台配置为准。"
                wrapMode: Text.Wrap
                font: Theme.bodySmall.font
                color: Theme.secondaryText
            }
        }
    }

    Loader {
        active: page.controller.confirmText.length > 0
        sourceComponent: ConfirmDialog {
            objectName: "group-benefits-confirm"
            parent: Overlay.overlay
            title: "购买扩容"
            text: page.controller.confirmText
            actionText: "确认购买"
            Component.onCompleted: open()
            onAccepted: page.controller.answerConfirmation(true)
            // After a yes the question is already answered; any other close is a no.
            onClosed: Qt.callLater(page.controller.answerConfirmation, false)
        }
    }
}
