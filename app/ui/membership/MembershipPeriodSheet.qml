import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// "选择付款周期": the tier's open periods, each with its days and full amount; the chosen
// one marked in the tier's accent. A row closes the sheet with its period, a dismissal
// with nothing.
Popup {
    id: sheet
    required property MembershipPeriodSheetState controller

    objectName: "membership-period-sheet"
    parent: Overlay.overlay
    modal: true
    focus: true
    anchors.centerIn: parent
    width: Math.min(440, (parent ? parent.width : 440) - 48)
    height: Math.min(implicitHeight, (parent ? parent.height : 640) - 48)
    padding: 24
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onClosed: controller.dismiss()
    Overlay.modal: DialogScrim {}
    background: DialogSurface {}

    contentItem: Flickable {
        implicitHeight: column.implicitHeight
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ColumnLayout {
            id: column
            width: parent.width
            spacing: 0
            Text {
                Layout.fillWidth: true
                Layout.bottomMargin: 8
                text: "选择付款周期"
                font: Theme.titleLarge.font
                color: Theme.text
            }
            Repeater {
                model: sheet.controller.periods
                ListRow {
                    id: periodRow
                    required property int index
                    required property string name
                    required property string duration
                    required property string amount
                    required property bool selected
                    objectName: "membership-period:" + index
                    Layout.fillWidth: true
                    Layout.topMargin: 6
                    implicitHeight: 64
                    leftPadding: 12
                    title: name
                    subtitle: duration
                    highlighted: selected
                    leading: Component {
                        Rectangle {
                            width: 20
                            height: 20
                            radius: 10
                            color: "transparent"
                            border.width: 2
                            border.color: periodRow.selected ? sheet.controller.accent : Theme.secondaryText
                            Rectangle {
                                anchors.centerIn: parent
                                visible: periodRow.selected
                                width: 10
                                height: 10
                                radius: 5
                                color: sheet.controller.accent
                            }
                        }
                    }
                    trailing: Component {
                        Text {
                            text: periodRow.amount
                            font: Theme.titleSmall.font
                            color: Theme.text
                        }
                    }
                    onClicked: {
                        sheet.controller.choose(index)
                        sheet.close()
                    }
                }
            }
            Text {
                objectName: "membership-period-empty"
                visible: sheet.controller.periods.count === 0
                Layout.fillWidth: true
                Layout.margins: 16
                text: "暂无开放的付款周期"
                wrapMode: Text.Wrap
                font: Theme.bodyMedium.font
                color: Theme.secondaryText
            }
        }
    }
}
