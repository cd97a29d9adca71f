import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Corvena.Ui

// "转帖或引用": repost (or withdraw the user's repost) and quote.
ColumnLayout {
    id: choices
    property FloatingPanelRequest panel
    property bool reposted: false
    objectName: "reshare-panel"
    spacing: 2

    component Choice: T.AbstractButton {
        id: row
        property string title
        property string subtitle
        property string glyph
        property bool highlighted: false
        property bool trailingGlyph: false
        Layout.fillWidth: true
        implicitHeight: Math.max(60, text.implicitHeight + 18)
        leftPadding: 18
        rightPadding: 18
        hoverEnabled: true
        focusPolicy: Qt.StrongFocus
        Accessible.role: Accessible.Button
        Accessible.name: title
        background: Rectangle {
            anchors.fill: parent
            anchors.leftMargin: 6
            anchors.rightMargin: 6
            radius: 14
            color: Theme.withAlpha(Theme.text, row.down ? Theme.splashOpacity
                                               : row.hovered || row.visualFocus ? Theme.hoverOpacity : 0)
            FocusRing { cornerRadius: 14; visible: row.visualFocus }
        }
        contentItem: RowLayout {
            spacing: 14
            Icon {
                visible: !row.trailingGlyph
                name: row.glyph
                size: 22
                color: Theme.secondaryText
            }
            ColumnLayout {
                id: text
                Layout.fillWidth: true
                spacing: 2
                Text {
                    Layout.fillWidth: true
                    text: row.title
                    font: Theme.bodyLarge.font
                    color: Theme.text
                }
                Text {
                    Layout.fillWidth: true
                    text: row.subtitle
                    wrapMode: Text.Wrap
                    font: Theme.bodySmall.font
                    color: Theme.secondaryText
                }
            }
            Icon {
                visible: row.trailingGlyph
                name: row.glyph
                size: 22
                color: row.highlighted ? Theme.brand : Theme.secondaryText
            }
        }
        HoverHandler { cursorShape: Qt.PointingHandCursor }
    }

    Choice {
        objectName: choices.reposted ? "reshare-cancel" : "reshare-repost"
        title: choices.reposted ? "取消转帖" : "转帖"
        subtitle: choices.reposted ? "从自己的动态中移除，原动态不受影响" : "保留原作者，展示到你的动态中"
        glyph: "repeat"
        trailingGlyph: true
        highlighted: choices.reposted
        onClicked: if (choices.panel) choices.panel.close(choices.reposted ? "cancel" : "repost")
    }
    Choice {
        objectName: "reshare-quote"
        title: "引用"
        subtitle: "加上自己的想法，再分享原动态"
        glyph: "format_quote"
        onClicked: if (choices.panel) choices.panel.close("quote")
    }
    Item { implicitHeight: 6 }
}
