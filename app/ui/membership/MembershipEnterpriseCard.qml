import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// The membership page's way to enterprise plans: gold on dark brown in both themes.
Rectangle {
    id: card
    property string title
    property string subtitle
    signal tapped()

    objectName: "membership-enterprise-card"
    implicitHeight: content.implicitHeight + 40
    radius: 22
    gradient: Gradient {
        orientation: Gradient.Horizontal
        GradientStop { position: 0; color: "#1C150C" }
        GradientStop { position: 0.55; color: "#2E2110" }
        GradientStop { position: 1; color: "#19130B" }
    }
    border.width: 1
    border.color: Theme.withAlpha("#E6B655", Theme.dark ? 0.55 : 0.78)

    TapHandler { onTapped: card.tapped() }
    HoverHandler { cursorShape: Qt.PointingHandCursor }

    ColumnLayout {
        id: content
        x: 20
        y: 20
        width: parent.width - 40
        spacing: 12
        RowLayout {
            Layout.fillWidth: true
            Rectangle {
                implicitWidth: pillRow.implicitWidth + 20
                implicitHeight: pillRow.implicitHeight + 8
                radius: height / 2
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: "#E0A132" }
                    GradientStop { position: 1; color: "#F9DA85" }
                }
                RowLayout {
                    id: pillRow
                    anchors.centerIn: parent
                    spacing: 4
                    Icon { name: "auto_awesome"; size: 14; color: "#231604" }
                    Text {
                        text: "ENTERPRISE · 企业专属"
                        font: Theme.labelSmall.font
                        color: "#231604"
                    }
                }
            }
            Item { Layout.fillWidth: true }
            Icon { name: "arrow_forward"; size: 20; color: "#FFF5D6" }
        }
        Text {
            Layout.fillWidth: true
            text: card.title
            wrapMode: Text.Wrap
            font: Theme.titleLarge.font
            color: "#FFF5D6"
        }
        Text {
            Layout.fillWidth: true
            text: card.subtitle
            wrapMode: Text.Wrap
            font: Theme.bodyMedium.font
            color: Theme.withAlpha("#FFECC2", 0.78)
        }
        Flow {
            Layout.fillWidth: true
            spacing: 8
            Repeater {
                model: ["万人大群/会议", "独立多机集群", "不限时高清投屏", "专属功能定制"]
                delegate: Rectangle {
                    required property string modelData
                    implicitWidth: tag.implicitWidth + 16
                    implicitHeight: tag.implicitHeight + 8
                    radius: 8
                    color: Theme.withAlpha("#FFD97D", 0.12)
                    border.width: 1
                    border.color: Theme.withAlpha("#FFD97D", 0.32)
                    Text {
                        id: tag
                        anchors.centerIn: parent
                        text: modelData
                        font: Theme.labelSmall.font
                        color: "#FFE6A8"
                    }
                }
            }
        }
        FilledButton {
            objectName: "membership-enterprise-contact"
            Layout.fillWidth: true
            iconName: "support_agent"
            text: "联系官方客服 · 获取企业定制方案"
            tone: "#F2C25B"
            contentTone: "#231504"
            onClicked: card.tapped()
        }
    }
}
