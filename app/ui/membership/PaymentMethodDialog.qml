import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// "选择支付方式": the order's summary and policy, the fixed refund note and one row per
// configured method; "取消" or a dismissal ends without a method.
Popup {
    id: dialog
    required property PaymentMethodChoiceState controller

    objectName: "payment-method-dialog"
    modal: true
    focus: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(360 + 48, (parent ? parent.width : 408) - 32)
    padding: 24
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onClosed: controller.cancel()

    Overlay.modal: DialogScrim {}
    background: DialogSurface {}

    contentItem: ColumnLayout {
        spacing: 0
        Text {
            Layout.fillWidth: true
            Layout.bottomMargin: 12
            text: "选择支付方式"
            font: Theme.titleLarge.font
            color: Theme.text
        }
        Flickable {
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(body.implicitHeight, (dialog.parent ? dialog.parent.height : 600) - 200)
            contentHeight: body.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            ColumnLayout {
                id: body
                width: parent.width
                spacing: 0
                Text {
                    objectName: "payment-method-summary"
                    Layout.fillWidth: true
                    text: dialog.controller.summary
                    wrapMode: Text.Wrap
                    font: Theme.titleSmall.font
                    color: Theme.text
                }
                Text {
                    Layout.fillWidth: true
                    Layout.topMargin: 10
                    text: dialog.controller.policy
                    wrapMode: Text.Wrap
                    font: Theme.bodySmall.font
                    color: Theme.secondaryText
                }
                Text {
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    Layout.bottomMargin: 8
                    text: "付款成功后不提供退款，未付款可取消。"
                    wrapMode: Text.Wrap
                    font.family: Theme.bodySmall.font.family
                    font.pixelSize: 12
                    color: Theme.secondaryText
                }
                Repeater {
                    model: dialog.controller.methods
                    ListRow {
                        id: methodRow
                        required property int index
                        required property string methodId
                        required property string name
                        objectName: "payment-method:" + methodId
                        Layout.fillWidth: true
                        implicitHeight: 56
                        padding: 8
                        leftPadding: 8
                        title: name
                        leading: Component {
                            PaymentMethodMark {
                                methodId: methodRow.methodId
                            }
                        }
                        onClicked: {
                            dialog.controller.choose(index)
                            dialog.close()
                        }
                    }
                }
                Text {
                    objectName: "payment-method-empty"
                    visible: dialog.controller.empty
                    Layout.fillWidth: true
                    Layout.topMargin: 18
                    Layout.bottomMargin: 18
                    text: "当前暂无可用的支付方式，请稍后再试。"
                    wrapMode: Text.Wrap
                    font.family: Theme.bodySmall.font.family
                    font.pixelSize: 13
                    color: Theme.secondaryText
                }
            }
        }
        TextButton {
            objectName: "payment-method-cancel"
            Layout.alignment: Qt.AlignRight
            Layout.topMargin: 8
            text: "取消"
            tone: Theme.secondaryText
            onClicked: dialog.close()
        }
    }
}
