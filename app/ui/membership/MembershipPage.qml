import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// The membership centre: the tier the user looks at with its identity card, selector and
// perks, the way to the tier comparison, and the purchase bar; the dialogs of buying.
Rectangle {
    id: page
    required property MembershipPageState controller
    readonly property MembershipShowcaseState showcase: controller.showcase
    objectName: "membership-page"
    color: Theme.background

    Binding { target: page.showcase; property: "windowWidth"; value: page.width; when: page.showcase !== null }
    Binding { target: page.showcase; property: "dark"; value: Theme.dark; when: page.showcase !== null }

    PageHeader {
        id: appBar
        anchors.left: parent.left
        anchors.right: parent.right
        title: "会员中心"
        scrolled: scroller.contentY > 0
        onBack: page.controller.leave()
        RowLayout {
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            IconButton {
                objectName: "membership-orders"
                iconName: "receipt_long"
                tooltip: "会员订单"
                enabled: !page.controller.busy || !page.controller.loaded
                onClicked: page.controller.openOrders()
            }
            IconButton {
                objectName: "membership-refresh"
                iconName: "refresh"
                tooltip: "刷新"
                onClicked: page.controller.refresh()
            }
        }
    }

    BusySpinner {
        objectName: "membership-loading"
        anchors.centerIn: parent
        visible: page.controller.loading && !page.controller.loaded
    }

    ErrorState {
        objectName: "membership-error"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        visible: !page.controller.loading && !page.controller.loaded
        text: page.controller.errorText
        onRetry: page.controller.refresh()
    }

    ColumnLayout {
        objectName: "membership-no-tiers"
        anchors.centerIn: parent
        visible: page.controller.noTiers
        spacing: 8
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: "会员套餐暂未开放"
            font: Theme.bodyLarge.font
            color: Theme.secondaryText
        }
        TextButton {
            Layout.alignment: Qt.AlignHCenter
            text: "刷新"
            onClicked: page.controller.refresh()
        }
    }

    Flickable {
        id: scroller
        objectName: "membership-scroll"
        visible: page.showcase !== null
        anchors.top: appBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: bar.top
        contentHeight: column.implicitHeight + 28
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            y: 8
            width: Math.min(scroller.width - 40, 760)
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 0

            // While an order waits for its payment: the checkout link, for a browser that
            // did not open or for paying on another device.
            ListRow {
                objectName: "membership-checkout-link"
                Layout.fillWidth: true
                Layout.bottomMargin: 12
                visible: page.controller.checkoutLink !== ""
                interactive: false
                title: "收银台没有打开？"
                subtitle: "复制支付链接，在浏览器中完成付款"
                leading: Component {
                    Icon {
                        name: "link"
                        size: 22
                        color: Theme.brand
                    }
                }
                trailing: Component {
                    TextButton {
                        objectName: "membership-copy-checkout-link"
                        text: "复制链接"
                        onClicked: page.controller.copyCheckoutLink()
                    }
                }
            }
            Loader {
                Layout.fillWidth: true
                active: page.showcase !== null
                sourceComponent: MembershipIdentityCard { controller: page.showcase }
            }
            Loader {
                Layout.fillWidth: true
                Layout.topMargin: 16
                active: page.showcase !== null
                sourceComponent: MembershipTierSelector { controller: page.showcase }
            }
            Loader {
                Layout.fillWidth: true
                Layout.topMargin: 22
                active: page.showcase !== null
                sourceComponent: MembershipPerksPreview { controller: page.showcase }
            }
            Loader {
                Layout.fillWidth: true
                Layout.topMargin: 22
                active: page.showcase !== null
                sourceComponent: MembershipFeatureCards { controller: page.showcase }
            }
            MembershipEnterpriseCard {
                Layout.fillWidth: true
                Layout.topMargin: 22
                title: page.controller.enterpriseTitle
                subtitle: page.controller.enterpriseSubtitle
                onTapped: page.controller.openEnterprise()
            }
            ListRow {
                objectName: "membership-comparison-row"
                Layout.fillWidth: true
                Layout.topMargin: 16
                enabled: !page.controller.busy
                title: "会员等级对比"
                leading: Component {
                    Icon {
                        name: "view_column"
                        size: 22
                        color: page.showcase ? page.showcase.accent : Theme.brand
                    }
                }
                trailing: Component {
                    Icon {
                        name: "chevron_right"
                        size: 20
                        color: Theme.secondaryText
                    }
                }
                onClicked: page.controller.openComparison()
            }
        }
    }

    Loader {
        id: bar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: active ? implicitHeight : 0
        active: page.showcase !== null
        sourceComponent: MembershipPurchaseBar {
            controller: page.showcase
            onPeriodRequested: {
                const sheet = periodSheetComponent.createObject(page, { controller: page.showcase.periodSheet() })
                sheet.closed.connect(() => sheet.destroy())
                sheet.open()
            }
        }
    }
    Component {
        id: periodSheetComponent
        MembershipPeriodSheet {}
    }

    // The dialogs of buying, each shown while the controller asks.
    Loader {
        active: Object.keys(page.controller.confirmation).length > 0
        sourceComponent: MembershipPurchaseConfirmDialog {
            parent: Overlay.overlay
            details: page.controller.confirmation
            Component.onCompleted: open()
            onAnswered: (confirmed) => page.controller.answerConfirmation(confirmed)
        }
    }
    Loader {
        active: page.controller.methodChoice !== null
        sourceComponent: PaymentMethodDialog {
            parent: Overlay.overlay
            controller: page.controller.methodChoice
            Component.onCompleted: open()
        }
    }
    Loader {
        active: page.controller.cancelAsked
        sourceComponent: CancelPaymentDialog {
            parent: Overlay.overlay
            Component.onCompleted: open()
            onAnswered: (confirmed) => page.controller.answerCancel(confirmed)
        }
    }
    Loader {
        active: page.controller.successText !== ""
        sourceComponent: MembershipSuccessDialog {
            parent: Overlay.overlay
            text: page.controller.successText
            Component.onCompleted: open()
            onClosed: page.controller.closeSuccess()
        }
    }
    Loader {
        active: Object.keys(page.controller.orderSheet).length > 0
        sourceComponent: MembershipOrderSheet {
            parent: Overlay.overlay
            details: page.controller.orderSheet
            busy: page.controller.busy
            Component.onCompleted: open()
            onAnswered: (answer) => page.controller.answerOrderSheet(answer)
        }
    }
}
