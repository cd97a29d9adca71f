import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// The bar at the bottom of the showcase: the period line and the price, "切换周期" in the
// row when it fits (else under the price), and the main button in the tier's accent.
Rectangle {
    id: bar
    required property MembershipShowcaseState controller
    signal periodRequested()

    objectName: "membership-purchase-bar"
    // The content keeps to the page's column on a wide window.
    property real columnWidth: 760
    readonly property real innerWidth: Math.min(width - 40, columnWidth)
    readonly property bool periodInRow: controller.hasPeriodButton
        && controller.periodButtonInRow(innerWidth, priceMetrics.advanceWidth, periodMetrics.advanceWidth,
                                        switchMetrics.advanceWidth, mainMetrics.advanceWidth)
    implicitHeight: content.implicitHeight + 18
    color: Theme.surface

    Rectangle {
        width: parent.width
        height: 1
        color: Theme.withAlpha(Theme.outlineVariant, 0.65)
    }
    TextMetrics { id: priceMetrics; text: bar.controller.price; font.family: Theme.titleLarge.font.family; font.pixelSize: 26; font.weight: Font.Bold }
    TextMetrics { id: periodMetrics; text: bar.controller.periodLine; font.family: Theme.labelSmall.font.family; font.pixelSize: 10 }
    TextMetrics { id: switchMetrics; text: "切换周期"; font.family: Theme.labelSmall.font.family; font.pixelSize: 11 }
    TextMetrics { id: mainMetrics; text: bar.controller.mainLabel; font.family: Theme.labelLarge.font.family; font.pixelSize: 14; font.weight: Font.Bold }

    ColumnLayout {
        id: content
        objectName: "membership-purchase-content"
        x: (bar.width - bar.innerWidth) / 2
        y: 10
        width: bar.innerWidth
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 3
                Text {
                    objectName: "membership-purchase-period"
                    text: bar.controller.periodLine
                    font: periodMetrics.font
                    color: Theme.secondaryText
                }
                Text {
                    objectName: "membership-purchase-price"
                    text: bar.controller.price
                    font: priceMetrics.font
                    lineHeight: 1.15
                    color: Theme.text
                    Accessible.name: bar.controller.priceAccessible
                }
                Loader {
                    active: bar.controller.hasPeriodButton && !bar.periodInRow
                    visible: active
                    sourceComponent: periodButton
                }
            }
            Item { Layout.fillWidth: true }
            Loader {
                active: bar.periodInRow
                visible: active
                sourceComponent: periodButton
            }
            FilledButton {
                objectName: "membership-purchase-main"
                Layout.preferredWidth: bar.controller.mainButtonWidth(bar.width, mainMetrics.advanceWidth)
                implicitHeight: 50
                text: bar.controller.mainLabel
                tone: bar.controller.accent
                enabled: bar.controller.mainEnabled
                onClicked: bar.controller.purchase()
            }
        }
        Text {
            visible: !bar.controller.free
            Layout.fillWidth: true
            Layout.topMargin: 8
            text: "当前开通权益以上方套餐目录为准。"
            wrapMode: Text.Wrap
            font.family: Theme.labelSmall.font.family
            font.pixelSize: 10
            lineHeight: 1.4
            color: Theme.secondaryText
        }
    }

    Component {
        id: periodButton
        TextButton {
            objectName: "membership-purchase-switch"
            implicitWidth: Math.max(64, switchMetrics.advanceWidth + 16)
            implicitHeight: 44
            leftPadding: 8
            rightPadding: 8
            text: "切换周期"
            font: switchMetrics.font
            tone: Theme.text
            enabled: !bar.controller.busy
            background: Rectangle {
                radius: 12
                color: Theme.surfaceContainerLow
            }
            onClicked: bar.periodRequested()
        }
    }
}
