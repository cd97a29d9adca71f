import QtQuick
import Corvena.Ui

// A sticker image of a given size: pack covers and previews.
AnimatedSticker {
    property real coverSize: 52
    size: coverSize
}
