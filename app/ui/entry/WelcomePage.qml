import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvena.Ui

// What a signed-out user sees: the product, the saved accounts and the way in.
Item {
    id: page
    objectName: "welcome-page"
    required property WelcomePageState controller

    readonly property bool wide: width >= 820 && height >= 620
    readonly property bool narrow: !wide && width < 360

    // The background: soft glows over a quiet gradient; takes no input.
    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: Theme.dark ? Qt.darker(Theme.background, 1.08) : Qt.lighter(Theme.background, 1.02) }
            GradientStop { position: 1; color: Theme.dark ? Qt.darker(Theme.background, 1.3) : Theme.withAlpha(Theme.brandContainer, 0.55) }
        }
        Glow {
            diameter: 430
            tone: Theme.brand
            x: parent.width - diameter * 0.62
            y: -diameter * 0.38
        }
        Glow {
            diameter: 400
            tone: Theme.tertiaryAccent
            x: -diameter * 0.45
            y: parent.height * 0.36
        }
        Glow {
            diameter: 440
            tone: Theme.secondaryAccent
            x: parent.width - diameter * 0.5
            y: parent.height - diameter * 0.48
        }
    }

    // A plain Flickable: a ScrollView sizes its content from the content's
    // own size and loops on this page's centred layout.
    Flickable {
        id: scroller
        anchors.fill: parent
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        contentWidth: width
        contentHeight: Math.max(height, layout.implicitHeight + 64)
        ScrollBar.vertical: ScrollBar {
            policy: scroller.contentHeight > scroller.height ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
        }

        Item {
            width: scroller.width
            height: scroller.contentHeight

            GridLayout {
                id: layout
                anchors.centerIn: parent
                width: Math.min(parent.width - (page.wide ? 112 : 48), page.wide ? 1080 : 560)
                flow: page.wide ? GridLayout.LeftToRight : GridLayout.TopToBottom
                columns: page.wide ? 2 : 1
                columnSpacing: 64
                rowSpacing: page.narrow ? 26 : 36

                Entrance {
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter
                    delayMs: 0
                    implicitHeight: hero.implicitHeight
                    ColumnLayout {
                        id: hero
                        width: parent.width
                        spacing: 0

                        RowLayout {
                            spacing: 16
                            Image {
                                objectName: "welcome-logo"
                                source: "../assets/brand/corvena-icon.png"
                                sourceSize: Qt.size(88, 88)
                                Layout.preferredWidth: 88
                                Layout.preferredHeight: 88
                                smooth: true
                                mipmap: true
                            }
                            Text {
                                text: "Corvena"
                                font: Theme.headlineMedium.font
                                color: Theme.text
                            }
                        }

                        Rectangle {
                            Layout.topMargin: 26
                            implicitWidth: slogan.implicitWidth + 28
                            implicitHeight: 32
                            radius: 16
                            color: Theme.withAlpha(Theme.brand, Theme.dark ? 0.18 : 0.1)
                            RowLayout {
                                id: slogan
                                anchors.centerIn: parent
                                spacing: 6
                                Icon { name: "auto_awesome"; size: 16; color: Theme.brand }
                                Text { text: "让连接自然发生"; font: Theme.labelLarge.font; color: Theme.brand }
                            }
                        }

                        Text {
                            Layout.topMargin: 18
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                            text: "把每一次对话，\n变成值得留下的连接。"
                            font: page.narrow ? Theme.displaySmall.font : Theme.displayMedium.font
                            lineHeight: 1.2
                            color: Theme.text
                        }
                        Text {
                            Layout.topMargin: 14
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                            text: "记录日常、发现同好，与朋友保持联系。"
                            font: Theme.bodyLarge.font
                            color: Theme.secondaryText
                        }
                        Flow {
                            Layout.topMargin: 22
                            Layout.fillWidth: true
                            spacing: 10
                            FeaturePill { icon: "chat_bubble_outline"; label: "私聊与群组" }
                            FeaturePill { icon: "public"; label: "发现新动态" }
                            FeaturePill { icon: "verified_user"; label: "轻盈且专注" }
                        }
                    }
                }

                Entrance {
                    Layout.preferredWidth: page.wide ? 396 : -1
                    Layout.fillWidth: !page.wide
                    Layout.alignment: Qt.AlignVCenter
                    delayMs: 90
                    implicitHeight: card.implicitHeight

                    Rectangle {
                        id: card
                        objectName: "welcome-actions"
                        width: parent.width
                        implicitHeight: actions.implicitHeight + 56
                        radius: 24
                        color: Theme.surface
                        border.width: 1
                        border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)

                        ColumnLayout {
                            id: actions
                            anchors.fill: parent
                            anchors.margins: 28
                            spacing: 0

                            Text {
                                objectName: "welcome-title"
                                Layout.fillWidth: true
                                wrapMode: Text.Wrap
                                text: page.controller.accountCount > 0 ? "继续你的连接" : "欢迎来到 Corvena"
                                font: Theme.headlineSmall.font
                                color: Theme.text
                            }
                            Text {
                                Layout.topMargin: 6
                                Layout.fillWidth: true
                                wrapMode: Text.Wrap
                                text: page.controller.accountCount > 0 ? "选择一个已保存的账号，或登录其他账号。"
                                                                       : "登录后继续你的对话与动态。"
                                font: Theme.bodyMedium.font
                                color: Theme.secondaryText
                            }
                            FilledButton {
                                objectName: "welcome-login"
                                Layout.topMargin: 22
                                Layout.fillWidth: true
                                Layout.preferredHeight: 52
                                text: "手机扫码登录"
                                iconName: "qr_code_2"
                                enabled: !page.controller.busy
                                onClicked: page.controller.signIn()
                            }

                            ColumnLayout {
                                objectName: "welcome-accounts"
                                visible: page.controller.accountCount > 0
                                Layout.topMargin: 20
                                Layout.fillWidth: true
                                spacing: 4

                                RowLayout {
                                    Layout.fillWidth: true
                                    Layout.bottomMargin: 4
                                    Text {
                                        Layout.fillWidth: true
                                        text: "已保存的账号"
                                        font: Theme.labelLarge.font
                                        color: Theme.secondaryText
                                    }
                                    Text {
                                        objectName: "welcome-account-count"
                                        text: page.controller.accountCount + " 个"
                                        font: Theme.labelMedium.font
                                        color: Theme.secondaryText
                                    }
                                }
                                Repeater {
                                    // At most five saved accounts.
                                    model: page.controller.accounts
                                    delegate: AccountRow {
                                        Layout.fillWidth: true
                                        onClicked: page.controller.openAccounts()
                                    }
                                }
                                Rectangle {
                                    Layout.topMargin: 8
                                    Layout.fillWidth: true
                                    implicitHeight: 1
                                    color: Theme.withAlpha(Theme.hairline, Theme.dividerOpacity)
                                }
                            }

                            LinearProgress {
                                objectName: "welcome-progress"
                                Layout.topMargin: 14
                                Layout.fillWidth: true
                                implicitHeight: 3
                                visible: page.controller.busy
                            }

                            TransientNotice {
                                objectName: "welcome-error"
                                Layout.topMargin: showing ? 14 : 0
                                Layout.fillWidth: true
                                iconName: "info"
                                message: page.controller.error
                            }

                            LegalDocumentLinks {
                                Layout.topMargin: 18
                                Layout.alignment: Qt.AlignHCenter
                            }
                            Text {
                                Layout.topMargin: 6
                                Layout.fillWidth: true
                                horizontalAlignment: Text.AlignHCenter
                                wrapMode: Text.Wrap
                                text: "请遵守服务协议，妥善保护个人信息。"
                                font: Theme.bodySmall.font
                                color: Theme.secondaryText
                            }
                            Text {
                                Layout.topMargin: 10
                                Layout.alignment: Qt.AlignHCenter
                                text: "Corvena"
                                font.pixelSize: Theme.labelSmall.font.pixelSize
                                font.weight: Font.DemiBold
                                font.letterSpacing: 2.4
                                color: Theme.withAlpha(Theme.secondaryText, 0.7)
                            }
                        }
                    }
                }
            }
        }
    }

    // A soft round fade of one colour, drawn once per size and colour.
    component Glow: Canvas {
        id: glow
        property real diameter: 400
        property color tone: Theme.brand
        property real strength: Theme.dark ? 0.22 : 0.18
        width: diameter
        height: diameter
        onToneChanged: requestPaint()
        onStrengthChanged: requestPaint()
        onPaint: {
            const context = getContext("2d")
            context.reset()
            const r = diameter / 2
            const fade = context.createRadialGradient(r, r, 0, r, r, r)
            fade.addColorStop(0, Theme.withAlpha(tone, strength))
            fade.addColorStop(0.55, Theme.withAlpha(tone, strength * 0.4))
            fade.addColorStop(1, Theme.withAlpha(tone, 0))
            context.fillStyle = fade
            context.fillRect(0, 0, diameter, diameter)
        }
    }

    component FeaturePill: Rectangle {
        property string icon
        property string label
        implicitWidth: pillRow.implicitWidth + 26
        implicitHeight: 34
        radius: 17
        color: Theme.withAlpha(Theme.surface, Theme.dark ? 0.7 : 0.85)
        border.width: 1
        border.color: Theme.withAlpha(Theme.hairline, Theme.cardBorderOpacity)
        RowLayout {
            id: pillRow
            anchors.centerIn: parent
            spacing: 6
            Icon { name: parent.parent.icon; size: 17; color: Theme.brand }
            Text { text: parent.parent.label; font: Theme.labelLarge.font; color: Theme.text }
        }
    }

    component AccountRow: Rectangle {
        id: row
        required property string accountKey
        required property string name
        required property string handle
        required property string badge
        signal clicked()
        objectName: "welcome-account-" + accountKey
        implicitHeight: 52
        radius: 12
        color: hover.hovered ? Theme.withAlpha(Theme.text, Theme.hoverOpacity) : "transparent"
        Accessible.role: Accessible.Button
        Accessible.name: name

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 6
            spacing: 12
            Rectangle {
                implicitWidth: 34
                implicitHeight: 34
                radius: 17
                color: Theme.brandContainer
                Text {
                    anchors.centerIn: parent
                    text: row.badge
                    font: Theme.labelLarge.font
                    color: Theme.brand
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                Text {
                    Layout.fillWidth: true
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    text: row.name
                    font: Theme.titleSmall.font
                    color: Theme.text
                }
                Text {
                    Layout.fillWidth: true
                    elide: Text.ElideRight
                    text: "@" + row.handle
                    font: Theme.bodySmall.font
                    color: Theme.secondaryText
                }
            }
            Icon { name: "chevron_right"; size: 20; color: Theme.secondaryText }
        }
        HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
        TapHandler { onTapped: row.clicked() }
    }
}
