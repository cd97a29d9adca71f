import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// "企业定制化方案": the banner, the custom plans in force, the reference cards, the inquiry
// form, the way to the official support and the inquiries sent.
Rectangle {
    id: page
    required property EnterpriseCustomState controller
    objectName: "enterprise-custom-page"
    color: Theme.background
    readonly property color accent: controller.accent

    Binding {
        target: page.controller
        property: "dark"
        value: Theme.dark
    }

    PageHeader {
        id: appBar
        anchors.left: parent.left
        anchors.right: parent.right
        title: "企业定制化方案"
        scrolled: flick.contentY > 0
        onBack: page.controller.back()
    }

    Flickable {
        id: flick
        objectName: "enterprise-custom-list"
        anchors.top: appBar.bottom
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        contentHeight: body.implicitHeight + 48
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: body
            width: Math.min(flick.width - 32, 760)
            x: (flick.width - width) / 2
            y: 12
            spacing: 16

            // The banner.
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: banner.implicitHeight + 40
                radius: 22
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: "#1C150C" }
                    GradientStop { position: 0.55; color: "#2E2110" }
                    GradientStop { position: 1; color: "#19130B" }
                }
                border.width: 1
                border.color: Theme.withAlpha("#E6B655", Theme.dark ? 0.55 : 0.78)
                ColumnLayout {
                    id: banner
                    x: 20
                    y: 20
                    width: parent.width - 40
                    spacing: 10
                    Rectangle {
                        implicitWidth: pill.implicitWidth + 20
                        implicitHeight: pill.implicitHeight + 8
                        radius: height / 2
                        gradient: Gradient {
                            orientation: Gradient.Horizontal
                            GradientStop { position: 0; color: "#E0A132" }
                            GradientStop { position: 1; color: "#F9DA85" }
                        }
                        Text {
                            id: pill
                            anchors.centerIn: parent
                            text: "CORVENA ENTERPRISE"
                            font: Theme.labelSmall.font
                            color: "#231604"
                        }
                    }
                    Text {
                        Layout.fillWidth: true
                        text: "大型社群与企业高并发会议定制"
                        wrapMode: Text.Wrap
                        font: Theme.titleLarge.font
                        color: "#FFF5D6"
                    }
                    Text {
                        Layout.fillWidth: true
                        text: "支持千人至万人会议扩容、独立多机集群与私有化交付，可签对公合同及专票。"
                        wrapMode: Text.Wrap
                        font: Theme.bodyMedium.font
                        color: Theme.withAlpha("#FFECC2", 0.78)
                    }
                }
            }

            // The plans in force.
            Rectangle {
                objectName: "enterprise-active-plans"
                visible: page.controller.plans.count > 0
                Layout.fillWidth: true
                implicitHeight: plansColumn.implicitHeight + 32
                radius: 18
                color: Theme.withAlpha(page.accent, 0.08)
                border.width: 1
                border.color: Theme.withAlpha(page.accent, 0.45)
                ColumnLayout {
                    id: plansColumn
                    x: 16
                    y: 16
                    width: parent.width - 32
                    spacing: 10
                    Text {
                        text: "已生效的企业专属权益"
                        font: Theme.titleSmall.font
                        color: page.accent
                    }
                    Repeater {
                        model: page.controller.plans
                        delegate: ColumnLayout {
                            required property string title
                            required property string details
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                text: title
                                font: Theme.titleSmall.font
                                color: Theme.text
                            }
                            Text {
                                Layout.fillWidth: true
                                text: details
                                wrapMode: Text.Wrap
                                font: Theme.bodySmall.font
                                color: Theme.secondaryText
                            }
                        }
                    }
                }
            }

            Text {
                text: "方案参考"
                font: Theme.titleMedium.font
                color: Theme.text
            }
            Repeater {
                model: page.controller.planCards
                delegate: Rectangle {
                    id: card
                    required property string cardId
                    required property string badge
                    required property string scale
                    required property var points
                    required property bool selected
                    objectName: "enterprise-plan-card:" + cardId
                    Layout.fillWidth: true
                    implicitHeight: cardColumn.implicitHeight + 28
                    radius: 18
                    color: selected ? Theme.withAlpha(page.accent, Theme.dark ? 0.11 : 0.06) : Theme.surface
                    border.width: selected ? 1.35 : 0.75
                    border.color: selected ? page.accent : Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
                    ColumnLayout {
                        id: cardColumn
                        x: 16
                        y: 14
                        width: parent.width - 32
                        spacing: 6
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 8
                            Text {
                                text: card.badge
                                font: Theme.titleSmall.font
                                color: Theme.text
                            }
                            Text {
                                Layout.fillWidth: true
                                text: card.scale
                                elide: Text.ElideRight
                                font: Theme.bodySmall.font
                                color: Theme.secondaryText
                            }
                            Icon {
                                name: card.selected ? "check_circle" : "radio_button_unchecked"
                                size: 20
                                color: card.selected ? page.accent : Theme.secondaryText
                            }
                        }
                        Repeater {
                            model: card.points
                            delegate: Text {
                                required property string modelData
                                Layout.fillWidth: true
                                text: "· " + modelData
                                wrapMode: Text.Wrap
                                font: Theme.bodySmall.font
                                color: Theme.secondaryText
                            }
                        }
                    }
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                    TapHandler { onTapped: page.controller.selectTeamSize(card.cardId) }
                }
            }

            // The inquiry form.
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: form.implicitHeight + 36
                radius: 18
                color: Theme.surface
                border.width: 0.75
                border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
                ColumnLayout {
                    id: form
                    x: 18
                    y: 18
                    width: parent.width - 36
                    spacing: 12
                    RowLayout {
                        spacing: 8
                        Icon { name: "edit_note"; size: 22; color: page.accent }
                        Text {
                            text: "在线提交定制需求"
                            font: Theme.titleMedium.font
                            color: Theme.text
                        }
                    }
                    Text {
                        Layout.fillWidth: true
                        text: "提交后将自动关联当前账号，官方顾问会通过站内直接与您沟通"
                        wrapMode: Text.Wrap
                        font: Theme.bodySmall.font
                        color: Theme.secondaryText
                    }
                    FilledTextField {
                        objectName: "enterprise-organization"
                        Layout.fillWidth: true
                        label: "企业 / 团队 / 社群名称 *"
                        placeholderText: "例如：XX 科技有限公司 / XX 社群"
                        maximumLength: 120
                        text: page.controller.organizationName
                        onTextEdited: page.controller.organizationName = text
                    }
                    Text {
                        text: "预计规模"
                        font: Theme.labelMedium.font
                        color: Theme.secondaryText
                    }
                    Flow {
                        Layout.fillWidth: true
                        spacing: 8
                        Repeater {
                            model: page.controller.teamScales
                            delegate: Rectangle {
                                id: chip
                                required property string code
                                required property string label
                                required property bool selected
                                objectName: "enterprise-scale:" + code
                                implicitWidth: chipText.implicitWidth + 24
                                implicitHeight: 32
                                radius: 10
                                color: selected ? Theme.withAlpha(page.accent, 0.14) : Theme.surfaceContainerLow
                                border.width: selected ? 1 : 0
                                border.color: page.accent
                                Text {
                                    id: chipText
                                    anchors.centerIn: parent
                                    text: chip.label
                                    font: Theme.labelMedium.font
                                    color: chip.selected ? page.accent : Theme.text
                                }
                                HoverHandler { cursorShape: Qt.PointingHandCursor }
                                TapHandler { onTapped: page.controller.selectTeamSize(chip.code) }
                            }
                        }
                    }
                    // The needs panel.
                    Rectangle {
                        objectName: "enterprise-needs"
                        Layout.fillWidth: true
                        implicitHeight: needsColumn.implicitHeight + 20
                        radius: 14
                        color: "transparent"
                        border.width: 1
                        border.color: page.controller.needsExpanded
                            ? page.accent : Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
                        ColumnLayout {
                            id: needsColumn
                            x: 12
                            y: 10
                            width: parent.width - 24
                            spacing: 6
                            Item {
                                objectName: "enterprise-needs-header"
                                Layout.fillWidth: true
                                implicitHeight: headerColumn.implicitHeight
                                ColumnLayout {
                                    id: headerColumn
                                    width: parent.width - 32
                                    spacing: 4
                                    RowLayout {
                                        spacing: 8
                                        Text {
                                            text: "需求选项"
                                            font: Theme.titleSmall.font
                                            color: Theme.text
                                        }
                                        Rectangle {
                                            implicitWidth: counter.implicitWidth + 14
                                            implicitHeight: counter.implicitHeight + 4
                                            radius: height / 2
                                            color: Theme.withAlpha(page.accent, 0.14)
                                            Text {
                                                id: counter
                                                anchors.centerIn: parent
                                                text: page.controller.needsCounter
                                                font: Theme.labelSmall.font
                                                color: page.accent
                                            }
                                        }
                                    }
                                    Text {
                                        Layout.fillWidth: true
                                        text: page.controller.needsSummary
                                        elide: Text.ElideRight
                                        font: Theme.bodySmall.font
                                        color: Theme.secondaryText
                                    }
                                }
                                Icon {
                                    anchors.right: parent.right
                                    anchors.verticalCenter: parent.verticalCenter
                                    name: "keyboard_arrow_down"
                                    size: 22
                                    color: Theme.secondaryText
                                    rotation: page.controller.needsExpanded ? 180 : 0
                                    Behavior on rotation { NumberAnimation { duration: 180 } }
                                }
                                HoverHandler { cursorShape: Qt.PointingHandCursor }
                                TapHandler { onTapped: page.controller.toggleNeedsPanel() }
                            }
                            Rectangle {
                                visible: page.controller.needsExpanded
                                Layout.fillWidth: true
                                implicitHeight: 1
                                color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
                            }
                            Repeater {
                                model: page.controller.needsExpanded ? page.controller.needs : null
                                delegate: RowLayout {
                                    id: needRow
                                    required property string code
                                    required property string label
                                    required property bool selected
                                    objectName: "enterprise-need:" + code
                                    Layout.fillWidth: true
                                    spacing: 8
                                    Icon {
                                        name: needRow.selected ? "check_box" : "check_box_outline_blank"
                                        size: 20
                                        color: needRow.selected ? page.accent : Theme.secondaryText
                                    }
                                    Text {
                                        Layout.fillWidth: true
                                        text: needRow.label
                                        font.family: Theme.bodyMedium.font.family
                                        font.pixelSize: Theme.bodyMedium.font.pixelSize
                                        font.weight: needRow.selected ? Font.Bold : Font.Normal
                                        color: Theme.text
                                    }
                                    TapHandler { onTapped: page.controller.toggleNeed(needRow.code) }
                                }
                            }
                        }
                    }
                    FilledTextField {
                        objectName: "enterprise-notes"
                        Layout.fillWidth: true
                        label: "补充说明（选填）"
                        placeholderText: "例如：预计上线时间、特殊功能需求或开票需求"
                        maximumLength: 1000
                        text: page.controller.notes
                        onTextEdited: page.controller.notes = text
                    }
                    FilledButton {
                        objectName: "enterprise-submit"
                        Layout.fillWidth: true
                        iconName: "send"
                        text: page.controller.submitting ? "正在提交…" : "提交企业定制需求"
                        loading: page.controller.submitting
                        enabled: !page.controller.submitting
                        onClicked: page.controller.submit()
                    }
                }
            }

            Button {
                id: official
                objectName: "enterprise-official"
                Layout.fillWidth: true
                implicitHeight: 44
                enabled: !page.controller.opening
                onClicked: page.controller.openOfficial()
                background: Rectangle {
                    radius: 12
                    color: official.hovered ? Theme.withAlpha(page.accent, 0.08) : "transparent"
                    border.width: 1
                    border.color: page.accent
                }
                contentItem: RowLayout {
                    spacing: 8
                    Item { Layout.fillWidth: true }
                    BusySpinner {
                        visible: page.controller.opening
                        implicitWidth: 16
                        implicitHeight: 16
                    }
                    Icon {
                        visible: !page.controller.opening
                        name: "forum"
                        size: 18
                        color: page.accent
                    }
                    Text {
                        text: page.controller.opening ? "正在进入官方群…" : "进入官方群"
                        font: Theme.labelLarge.font
                        color: page.accent
                    }
                    Item { Layout.fillWidth: true }
                }
            }

            // The inquiries sent.
            Text {
                visible: !page.controller.loading && page.controller.inquiries.count > 0
                text: "我的提交记录"
                font: Theme.titleMedium.font
                color: Theme.text
            }
            Repeater {
                model: page.controller.loading ? null : page.controller.inquiries
                delegate: Rectangle {
                    id: inquiry
                    required property int index
                    required property string title
                    required property string details
                    required property string status
                    required property color statusColor
                    objectName: "enterprise-inquiry:" + index
                    Layout.fillWidth: true
                    implicitHeight: inquiryRow.implicitHeight + 24
                    radius: 14
                    color: Theme.surface
                    border.width: 0.75
                    border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
                    RowLayout {
                        id: inquiryRow
                        x: 14
                        y: 12
                        width: parent.width - 28
                        spacing: 10
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                text: inquiry.title
                                font: Theme.titleSmall.font
                                color: Theme.text
                            }
                            Text {
                                Layout.fillWidth: true
                                text: inquiry.details
                                maximumLineCount: 2
                                wrapMode: Text.Wrap
                                elide: Text.ElideRight
                                font: Theme.bodySmall.font
                                color: Theme.secondaryText
                            }
                        }
                        Rectangle {
                            implicitWidth: statusText.implicitWidth + 16
                            implicitHeight: statusText.implicitHeight + 6
                            radius: height / 2
                            color: Theme.withAlpha(inquiry.statusColor, 0.12)
                            Text {
                                id: statusText
                                anchors.centerIn: parent
                                text: inquiry.status
                                font: Theme.labelSmall.font
                                color: inquiry.statusColor
                            }
                        }
                    }
                }
            }
        }
    }
}
