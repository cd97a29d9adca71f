import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// The membership showcase for the tier the user looks at: the identity card, the tier
// selector and the perks preview, with the purchase bar fixed at the bottom.
Rectangle {
    id: page
    required property MembershipShowcaseState controller
    objectName: "membership-showcase-page"
    color: Theme.background

    Binding { target: page.controller; property: "windowWidth"; value: page.width }
    Binding { target: page.controller; property: "dark"; value: Theme.dark }

    PageHeader {
        id: appBar
        anchors.left: parent.left
        anchors.right: parent.right
        title: "会员中心"
        scrolled: scroller.contentY > 0
        onBack: page.controller.leave()
    }

    Flickable {
        id: scroller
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

            MembershipIdentityCard {
                Layout.fillWidth: true
                controller: page.controller
            }
            MembershipTierSelector {
                Layout.fillWidth: true
                Layout.topMargin: 16
                controller: page.controller
            }
            MembershipPerksPreview {
                Layout.fillWidth: true
                Layout.topMargin: 22
                controller: page.controller
            }
        }
    }

    MembershipPurchaseBar {
        id: bar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        controller: page.controller
        onPeriodRequested: {
            const sheet = periodSheetComponent.createObject(page, { controller: page.controller.periodSheet() })
            sheet.closed.connect(() => sheet.destroy())
            sheet.open()
        }
    }
    Component {
        id: periodSheetComponent
        MembershipPeriodSheet {}
    }
}
