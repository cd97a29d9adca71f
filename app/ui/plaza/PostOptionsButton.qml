import QtQuick
import Corvena.Ui

// The "more" button of a post: opens its menu under the button.
IconButton {
    id: button
    required property PostOptionsButtonState options
    objectName: "post-options"
    iconName: options ? options.icon : "more_horiz"
    tooltip: options ? options.tooltip : ""
    enabled: options !== null && options.enabled && !options.open
    implicitWidth: 36
    implicitHeight: 36
    onClicked: {
        if (width > 0 && height > 0) {
            const anchor = button.mapToItem(null, width / 2, height)
            options.press(Qt.point(anchor.x, anchor.y), true)
        } else {
            options.press(Qt.point(0, 0), false)
        }
    }
}
