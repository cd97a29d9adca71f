import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// The running boost, what this purchase costs and leaves, and the renewal rule.
Rectangle {
    id: summary
    property PostBoostPageState controller
    objectName: "post-boost-summary"
    implicitHeight: column.implicitHeight + 32
    radius: 16
    color: Theme.surfaceContainerLow
    border.width: 0.9
    border.color: Theme.withAlpha(Theme.outlineVariant, 0.48)

    BoostLook {
        id: runningLook
        superTier: summary.controller.activeSuper
        dark: Theme.dark
    }

    component Figure: RowLayout {
        property string label
        property string value
        Layout.fillWidth: true
        Text {
            Layout.fillWidth: true
            text: parent.label
            font: Theme.bodyMedium.font
            color: Theme.secondaryText
        }
        Text {
            text: parent.value
            font: Theme.bodyMedium.font
            color: Theme.text
        }
    }

    ColumnLayout {
        id: column
        x: 16
        y: 16
        width: summary.width - 32
        spacing: 8
        RowLayout {
            visible: summary.controller.hasActive
            spacing: 6
            BoostTierIcon {
                superTier: summary.controller.activeSuper
                color: runningLook.accent
                size: 15
            }
            Text {
                objectName: "post-boost-active"
                text: summary.controller.activeLine
                font: Theme.titleSmall.font
                color: Theme.text
            }
        }
        Text {
            visible: summary.controller.hasActive
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: summary.controller.activeDetail
            font: Theme.bodySmall.font
            color: Theme.secondaryText
        }
        Rectangle {
            visible: summary.controller.hasActive
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.withAlpha(Theme.hairline, Theme.dividerOpacity + 0.4)
        }
        Figure { label: "本次消耗"; value: summary.controller.quoteCoins }
        Figure { label: "支付后余额"; value: summary.controller.quoteBalance }
        Figure { label: "预计到期"; value: summary.controller.quoteExpiry }
        Text {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: summary.controller.ruleText
            font: Theme.bodySmall.font
            color: Theme.secondaryText
        }
    }
}
