import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// The "我的" section: compact below 760 pixels, wide from there, in a
// pull-to-refresh list over the blurred backdrop.
Rectangle {
    id: root
    objectName: "my-page"
    required property AppShellState shell
    // The space the compact layout's floating capsule covers at the bottom.
    property real bottomInset: 0
    readonly property MyPageState page: pageState
    color: Theme.surfaceContainerLow

    MyPageState {
        id: pageState
        shell: root.shell
        availableWidth: root.width
        active: root.visible && root.shell.section === 3
    }

    Flickable {
        id: flick
        objectName: "my-page-list"
        anchors.fill: parent
        contentWidth: width
        contentHeight: body.height
        boundsBehavior: Flickable.DragOverBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}
        onDragEnded: {
            if (contentY < -refreshMark.threshold && !pageState.refreshing)
                pageState.refresh()
        }
        Loader {
            id: body
            width: flick.width
            sourceComponent: pageState.wide ? wide : compact
        }
    }

    PullRefreshIndicator {
        id: refreshMark
        z: 3
        anchors.horizontalCenter: parent.horizontalCenter
        pull: Math.max(0, -flick.contentY)
        refreshing: pageState.refreshing
        y: refreshing ? 14 : Math.min(pull, threshold * 1.25) - height
    }

    Component {
        id: compact
        Item {
            objectName: "my-compact"
            implicitHeight: column.implicitHeight + 12 + 28 + root.bottomInset
            MyPageBackdrop {
                width: parent.width
                height: 280
                repository: pageState.repository
                source: pageState.backgroundUrl
                pageColor: root.color
            }
            ColumnLayout {
                id: column
                x: pageState.compactMargin
                y: 12
                width: parent.width - 2 * pageState.compactMargin
                spacing: 0
                RowLayout {
                    Layout.fillWidth: true
                    Text {
                        Layout.fillWidth: true
                        text: "我的"
                        font.family: Theme.headlineSmall.font.family
                        font.pixelSize: Theme.headlineSmall.font.pixelSize
                        font.weight: Font.ExtraBold
                        color: Theme.text
                    }
                    IconButton {
                        objectName: "my-scan"
                        iconName: "qr_code_scanner"
                        tooltip: "扫一扫"
                        tone: Theme.text
                        visible: pageState.repository !== null
                        onClicked: pageState.openScanner()
                    }
                    IconButton {
                        objectName: "my-settings"
                        iconName: "settings"
                        tooltip: "设置"
                        tone: Theme.text
                        onClicked: pageState.open("settings")
                    }
                }
                MyIdentity {
                    Layout.fillWidth: true
                    Layout.topMargin: 18
                    page: pageState
                }
                MyMembershipCard {
                    Layout.fillWidth: true
                    Layout.topMargin: 22
                    page: pageState
                }
                MySection {
                    Layout.fillWidth: true
                    Layout.topMargin: 24
                    page: pageState
                    key: "space"
                    title: "我的空间"
                    rows: pageState.spaceRows
                }
                MySection {
                    Layout.fillWidth: true
                    Layout.topMargin: 22
                    page: pageState
                    key: "services"
                    title: "创作与服务"
                    rows: pageState.serviceRows
                }
            }
        }
    }

    Component {
        id: wide
        Item {
            objectName: "my-wide"
            readonly property real inner: pageState.contentWidth - 2 * pageState.sideSpace
            implicitHeight: column.implicitHeight + 18 + 24 + 32 + root.bottomInset
            ColumnLayout {
                id: column
                x: (parent.width - pageState.contentWidth) / 2 + pageState.sideSpace
                y: 18
                width: parent.inner
                spacing: 20

                Rectangle {
                    objectName: "my-hero"
                    Layout.fillWidth: true
                    implicitHeight: hero.implicitHeight + 44
                    radius: 24
                    color: root.color
                    border.width: 0.75
                    border.color: Theme.withAlpha(Theme.outlineVariant, 0.45)
                    clip: true
                    MyPageBackdrop {
                        anchors.fill: parent
                        anchors.margins: 1
                        repository: pageState.repository
                        source: pageState.backgroundUrl
                        pageColor: root.color
                    }
                    ColumnLayout {
                        id: hero
                        x: 24
                        y: 20
                        width: parent.width - 48
                        spacing: 18
                        RowLayout {
                            Layout.fillWidth: true
                            Text {
                                Layout.fillWidth: true
                                text: "我的"
                                font.family: Theme.headlineSmall.font.family
                                font.pixelSize: Theme.headlineSmall.font.pixelSize
                                font.weight: Font.ExtraBold
                                color: Theme.text
                            }
                            IconButton {
                                objectName: "my-scan"
                                iconName: "qr_code_scanner"
                                tooltip: "扫一扫"
                                tone: Theme.text
                                visible: pageState.repository !== null
                                onClicked: pageState.openScanner()
                            }
                            FilledButton {
                                objectName: "my-settings"
                                implicitHeight: 38
                                leftPadding: 14
                                rightPadding: 16
                                iconName: "settings"
                                text: "设置"
                                tone: Theme.withAlpha(Theme.surface, Theme.dark ? 0.5 : 0.85)
                                contentTone: Theme.text
                                onClicked: pageState.open("settings")
                            }
                        }
                        GridLayout {
                            Layout.fillWidth: true
                            columns: pageState.heroSideBySide ? 2 : 1
                            columnSpacing: 24
                            rowSpacing: 16
                            MyIdentity {
                                Layout.fillWidth: true
                                Layout.preferredWidth: pageState.heroSideBySide ? (hero.width - 24) * 3 / 5 : hero.width
                                Layout.alignment: Qt.AlignVCenter
                                page: pageState
                            }
                            MyMembershipCard {
                                Layout.fillWidth: true
                                Layout.preferredWidth: pageState.heroSideBySide ? (hero.width - 24) * 2 / 5 : hero.width
                                Layout.alignment: Qt.AlignVCenter
                                page: pageState
                            }
                        }
                    }
                }

                GridLayout {
                    Layout.fillWidth: true
                    columns: pageState.profilesOffered ? 2 : 1
                    columnSpacing: 20
                    MySection {
                        Layout.fillWidth: true
                        Layout.preferredWidth: (column.width - 20) / 2
                        Layout.alignment: Qt.AlignTop
                        page: pageState
                        key: "space"
                        title: "我的空间"
                        rows: pageState.spaceRows
                    }
                    MySection {
                        Layout.fillWidth: true
                        Layout.preferredWidth: (column.width - 20) / 2
                        Layout.alignment: Qt.AlignTop
                        page: pageState
                        key: "services"
                        title: "创作与服务"
                        rows: pageState.serviceRows
                    }
                }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 20
                    ColumnLayout {
                        objectName: "my-section-preferences"
                        Layout.preferredWidth: (column.width - 20) / 2
                        Layout.alignment: Qt.AlignTop
                        spacing: 8
                        Text {
                            Layout.leftMargin: 4
                            text: "外观与偏好"
                            font.family: Theme.labelMedium.font.family
                            font.pixelSize: 12
                            font.weight: Font.DemiBold
                            font.letterSpacing: 0.4
                            color: Theme.secondaryText
                        }
                        Rectangle {
                            Layout.fillWidth: true
                            implicitHeight: prefs.implicitHeight
                            radius: 18
                            color: Theme.surface
                            border.width: 0.7
                            border.color: Theme.withAlpha(Theme.outlineVariant, 0.45)
                            clip: true
                            ColumnLayout {
                                id: prefs
                                anchors.left: parent.left
                                anchors.right: parent.right
                                spacing: 0
                                ColumnLayout {
                                    visible: pageState.themeMode >= 0
                                    Layout.fillWidth: true
                                    Layout.margins: 14
                                    spacing: 10
                                    Text {
                                        text: "主题外观"
                                        font.family: Theme.titleSmall.font.family
                                        font.pixelSize: 15
                                        font.weight: Font.DemiBold
                                        color: Theme.text
                                    }
                                    MorvalenSlidingSegment {
                                        objectName: "my-theme"
                                        Layout.fillWidth: true
                                        implicitHeight: 40
                                        labels: ["系统", "白天", "夜间"]
                                        icons: ["brightness_auto", "light_mode", "dark_mode"]
                                        selectedIndex: pageState.themeMode
                                        onChanged: (index) => pageState.setThemeMode(index)
                                    }
                                }
                                Rectangle {
                                    visible: pageState.themeMode >= 0
                                    Layout.fillWidth: true
                                    Layout.leftMargin: 14
                                    Layout.rightMargin: 14
                                    implicitHeight: 0.6
                                    color: Theme.outlineVariant
                                }
                                Repeater {
                                    model: pageState.preferenceRows
                                    delegate: SettingsRow {
                                        required property string key
                                        required title
                                        required subtitle
                                        required property string glyph
                                        objectName: "my-row-" + key
                                        Layout.fillWidth: true
                                        iconName: glyph
                                        iconTile: 38
                                        onClicked: pageState.open(key)
                                    }
                                }
                            }
                        }
                    }
                    MySection {
                        Layout.preferredWidth: (column.width - 20) / 2
                        Layout.alignment: Qt.AlignTop
                        page: pageState
                        key: "security"
                        title: "安全与设置"
                        rows: pageState.securityRows
                    }
                }
            }
        }
    }
}
