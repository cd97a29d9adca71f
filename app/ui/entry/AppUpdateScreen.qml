import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// The mobile package update screen over the app: what is new, the download
// and its progress. It cannot be left by going back; a back request folds
// it into the bubble unless the update is required.
Rectangle {
    id: screen
    objectName: "update-screen"
    required property AppUpdateGate controller
    color: Theme.background
    focus: true

    Keys.onEscapePressed: screen.controller.back()
    Keys.onBackPressed: screen.controller.back()

    // The app below takes no pointer while the screen covers it.
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: wheel => wheel.accepted = true
    }

    ScrollView {
        id: scroller
        anchors.fill: parent
        contentWidth: availableWidth

        Item {
            width: scroller.availableWidth
            implicitHeight: Math.max(scroller.availableHeight, column.implicitHeight + 64)

            ColumnLayout {
                id: column
                width: Math.min(500, parent.width - 48)
                x: (parent.width - width) / 2
                y: Math.max(32, (parent.height - implicitHeight) / 2)
                spacing: 0

                Rectangle {
                    Layout.alignment: Qt.AlignHCenter
                    implicitWidth: 104
                    implicitHeight: 104
                    radius: 52
                    color: Theme.withAlpha(Theme.brand, Theme.dark ? 0.18 : 0.1)
                    Icon {
                        anchors.centerIn: parent
                        name: "system_update"
                        size: 64
                        color: Theme.brand
                    }
                }
                Text {
                    objectName: "update-title"
                    Layout.fillWidth: true
                    Layout.topMargin: 24
                    text: screen.controller.title
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    font: Theme.headlineMedium.font
                    color: Theme.text
                }
                Text {
                    objectName: "update-versions"
                    Layout.fillWidth: true
                    Layout.topMargin: 12
                    text: screen.controller.versionsText
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    font: Theme.bodyMedium.font
                    lineHeight: Theme.bodyMedium.lineHeight
                    color: Theme.secondaryText
                }

                Rectangle {
                    Layout.fillWidth: true
                    Layout.topMargin: 24
                    visible: screen.controller.notesVisible
                    implicitHeight: notes.implicitHeight + 28
                    radius: 18
                    color: Theme.surface
                    border.width: 0.75
                    border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
                    Text {
                        id: notes
                        objectName: "update-notes"
                        anchors.fill: parent
                        anchors.margins: 18
                        // The last line's leading already pads the bottom.
                        anchors.bottomMargin: 10
                        text: screen.controller.notes
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: Theme.bodyLarge.font
                        lineHeight: Theme.bodyLarge.lineHeight
                        color: Theme.text
                    }
                }

                RowLayout {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 16
                    spacing: 6
                    Icon {
                        name: "inventory_2"
                        size: 16
                        color: Theme.secondaryText
                    }
                    Text {
                        objectName: "update-size"
                        text: screen.controller.sizeText
                        font: Theme.labelMedium.font
                        color: Theme.secondaryText
                    }
                }

                ColumnLayout {
                    objectName: "update-progress"
                    Layout.fillWidth: true
                    Layout.topMargin: 20
                    visible: screen.controller.downloading
                    spacing: 8
                    LinearProgress {
                        Layout.fillWidth: true
                        implicitHeight: 6
                        value: screen.controller.progressKnown ? screen.controller.progress : -1
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Text {
                            objectName: "update-progress-text"
                            Layout.fillWidth: true
                            text: screen.controller.progressText
                            font: Theme.bodySmall.font
                            color: Theme.secondaryText
                        }
                        Text {
                            objectName: "update-percent"
                            visible: screen.controller.progressKnown
                            text: screen.controller.percentText
                            font: Theme.labelMedium.font
                            color: Theme.brand
                        }
                    }
                }

                TransientNotice {
                    objectName: "update-error"
                    Layout.fillWidth: true
                    Layout.topMargin: showing ? 16 : 0
                    message: screen.controller.error
                }

                FilledButton {
                    objectName: "force-update-download"
                    Layout.fillWidth: true
                    Layout.topMargin: 28
                    iconName: screen.controller.downloading ? "" : "download"
                    text: screen.controller.downloadText
                    enabled: screen.controller.canDownload
                    onClicked: screen.controller.download()
                }

                // The quieter actions, each only while it applies; centred,
                // wrapping on a narrow window.
                Flow {
                    id: actions
                    readonly property real naturalWidth: {
                        let width = 0
                        let shown = 0
                        for (let i = 0; i < children.length; ++i) {
                            if (children[i].visible) {
                                width += children[i].implicitWidth
                                ++shown
                            }
                        }
                        return width + Math.max(0, shown - 1) * spacing
                    }
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: Math.min(column.width, naturalWidth)
                    Layout.topMargin: 8
                    spacing: 4
                    TextButton {
                        objectName: "force-update-cancel"
                        visible: screen.controller.downloading
                        text: "取消下载"
                        tone: Theme.error
                        onClicked: screen.controller.cancel()
                    }
                    TextButton {
                        objectName: "force-update-minimize"
                        visible: screen.controller.canMinimize
                        text: "缩小，继续使用"
                        onClicked: screen.controller.minimize()
                    }
                    TextButton {
                        objectName: "force-update-later"
                        visible: screen.controller.canPutOff
                        text: "稍后更新"
                        tone: Theme.secondaryText
                        onClicked: screen.controller.later()
                    }
                    TextButton {
                        objectName: "force-update-recheck"
                        text: screen.controller.recheckText
                        tone: Theme.secondaryText
                        enabled: screen.controller.canRecheck
                        onClicked: screen.controller.recheck()
                    }
                }

                Text {
                    Layout.fillWidth: true
                    Layout.topMargin: 20
                    text: "完成安装后重新打开应用。"
                    horizontalAlignment: Text.AlignHCenter
                    font: Theme.bodySmall.font
                    color: Theme.secondaryText
                }
            }
        }
    }
}
