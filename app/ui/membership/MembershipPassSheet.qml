import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// "会员通行证": the identity card (avatar, name, tier, expiry, emblem), every benefit of
// the tier as a tile marked opened or not, and "一键开通" to the membership page.
Popup {
    id: sheet
    required property MembershipPassSheetState controller
    // The opener's avatar view of the user (optional).
    property Component avatar: null

    objectName: "membership-pass-sheet"
    parent: Overlay.overlay
    modal: true
    focus: true
    x: ((parent ? parent.width : 560) - width) / 2
    y: (parent ? parent.height : 800) - height
    width: Math.min(560, parent ? parent.width : 560)
    height: (parent ? parent.height : 800) * 0.84
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onClosed: controller.dismiss()
    Overlay.modal: DialogScrim {}
    background: Rectangle {
        color: Theme.surface
        radius: 24
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: parent.radius
            color: parent.color
        }
    }

    contentItem: ColumnLayout {
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 12
            Layout.topMargin: 12
            Text {
                Layout.fillWidth: true
                text: "会员通行证"
                font: Theme.titleLarge.font
                color: Theme.text
            }
            IconButton {
                objectName: "membership-pass-close"
                iconName: "close"
                tone: Theme.text
                tooltip: "关闭"
                onClicked: {
                    sheet.controller.closeSheet()
                    sheet.close()
                }
            }
        }
        Flickable {
            id: scroller
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentHeight: body.implicitHeight + 16
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            ColumnLayout {
                id: body
                x: 20
                y: 8
                width: scroller.width - 40
                spacing: 0

                Rectangle {
                    objectName: "membership-pass-card"
                    Layout.fillWidth: true
                    implicitHeight: cardRow.implicitHeight + 36
                    radius: 20
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0; color: "#372758" }
                        GradientStop { position: 1; color: "#635086" }
                    }
                    RowLayout {
                        id: cardRow
                        anchors.fill: parent
                        anchors.margins: 18
                        spacing: 14
                        Rectangle {
                            implicitWidth: 50
                            implicitHeight: 50
                            radius: 25
                            color: "transparent"
                            border.width: 1
                            border.color: Qt.rgba(1, 1, 1, 0.7)
                            Loader {
                                anchors.centerIn: parent
                                width: 48
                                height: 48
                                sourceComponent: sheet.avatar !== null ? sheet.avatar : initialAvatar
                            }
                            Component {
                                id: initialAvatar
                                Avatar {
                                    size: 48
                                    initial: sheet.controller.shownName.slice(0, 1)
                                }
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 3
                            Text {
                                objectName: "membership-pass-name"
                                Layout.fillWidth: true
                                text: sheet.controller.shownName
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                font: Theme.titleMedium.font
                                color: "white"
                            }
                            Text {
                                objectName: "membership-pass-tier"
                                Layout.fillWidth: true
                                text: sheet.controller.tierLine
                                elide: Text.ElideRight
                                font: Theme.bodySmall.font
                                color: Qt.rgba(1, 1, 1, 0.86)
                            }
                            Text {
                                visible: sheet.controller.expiryLine.length > 0
                                Layout.fillWidth: true
                                text: sheet.controller.expiryLine
                                elide: Text.ElideRight
                                font: Theme.labelSmall.font
                                color: Qt.rgba(1, 1, 1, 0.7)
                            }
                        }
                        MembershipEmblem {
                            tier: sheet.controller.tierId
                            size: 36
                        }
                    }
                }

                Text {
                    Layout.topMargin: 20
                    text: "全部会员权益"
                    font: Theme.titleMedium.font
                    color: Theme.text
                }
                Text {
                    objectName: "membership-pass-count"
                    Layout.topMargin: 4
                    Layout.bottomMargin: 12
                    text: sheet.controller.countLine
                    font: Theme.bodySmall.font
                    color: Theme.secondaryText
                }
                Text {
                    objectName: "membership-pass-empty"
                    visible: sheet.controller.benefits.count === 0
                    Layout.fillWidth: true
                    text: "当前权益暂未配置，请前往会员中心查看。"
                    wrapMode: Text.Wrap
                    font: Theme.bodyMedium.font
                    color: Theme.secondaryText
                }
                Flow {
                    id: tiles
                    Layout.fillWidth: true
                    spacing: 8
                    Repeater {
                        model: sheet.controller.benefits
                        MembershipBenefitTile {
                            width: (tiles.width - 8) / 2
                        }
                    }
                }
            }
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.withAlpha(Theme.hairline, Theme.dividerOpacity)
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            spacing: 8
            FilledButton {
                objectName: "membership-pass-open"
                Layout.fillWidth: true
                text: "一键开通"
                iconName: "arrow_forward"
                onClicked: {
                    sheet.controller.openMembership()
                    sheet.close()
                }
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: "前往会员中心，选择适合自己的套餐"
                font: Theme.bodySmall.font
                color: Theme.secondaryText
            }
        }
    }
}
