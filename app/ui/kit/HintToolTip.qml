import QtQuick
import QtQuick.Templates as T
import Corvena.Ui

// The kit's tooltip: a small pill in the theme's inverse colours, centred
// below the item it is declared in (above it where the window ends), as
// desktop tooltips sit. Shown by binding `visible` (after `delay`) or by open().
T.ToolTip {
    id: tip
    // Longer texts wrap at this width.
    property real maximumWidth: 280

    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height + 6 : 0
    width: Math.min(implicitWidth, maximumWidth)
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    margins: 6
    leftPadding: 10
    rightPadding: 10
    topPadding: 6
    bottomPadding: 6
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutsideParent | T.Popup.CloseOnReleaseOutsideParent

    contentItem: Text {
        text: tip.text
        font: Theme.labelMedium.font
        color: Theme.onInverseSurface
        wrapMode: Text.Wrap
    }
    background: Rectangle {
        radius: 8
        color: Theme.withAlpha(Theme.inverseSurface, 0.96)
    }
    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Theme.motion(120); easing.type: Easing.OutCubic }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: Theme.motion(90) }
    }
}
