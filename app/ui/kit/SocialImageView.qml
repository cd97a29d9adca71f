import QtQuick
import QtQuick.Window
import Corvena.Ui

// One remote picture in a box: an avatar, a group or profile picture, a
// post or message image, a video poster. The rules (where the bytes come
// from, decoding at the shown size, quiet retries) live in
// SocialImageViewState; see social_image_view_state.h for the whole API.
//
//   SocialImageView {
//       width: 200; height: 150
//       source: url            // service route, storage poster or web address
//       repository: repo       // the account's SocialRepository
//       byteSource: source     // or: a message's image (AttachmentImageSource)
//       fit: FittedImage.Cover // or FittedImage.Contain
//       radius: 12
//   }
//
// While nothing can be drawn it shows `fallback` when given; otherwise an
// avatar shows "?" on a disc and any other picture a quiet placeholder
// (a broken-picture glyph once a load failed). A picture fades in.
Item {
    id: view
    property string source
    property var repository: null
    property bool avatar: false
    // An ImageByteSource (a message's image attachment); wins over `source`.
    property var byteSource: null
    property int fit: FittedImage.Cover
    property real radius: avatar ? Math.min(width, height) / 2 : 0
    // The edge the picture is decoded for, in logical pixels.
    property real edge: Math.max(width, height)
    property Component fallback: null
    property var lifecycle: null

    readonly property SocialImageViewState controller: imageState
    readonly property int phase: imageState.phase
    readonly property bool shown: imageState.phase === SocialImageViewState.Shown

    implicitWidth: 48
    implicitHeight: 48
    Accessible.role: Accessible.Graphic
    Accessible.ignored: avatar

    SocialImageViewState {
        id: imageState
        source: view.source
        repository: view.repository
        avatar: view.avatar
        byteSource: view.byteSource
        edge: view.edge
        devicePixelRatio: Screen.devicePixelRatio > 0 ? Screen.devicePixelRatio : 1
        view: view
        lifecycle: view.lifecycle
    }


    Loader {
        id: fallbackLoader
        objectName: "social-image-fallback"
        anchors.fill: parent
        active: !(view.shown && picture.opacity === 1)
        sourceComponent: view.fallback !== null ? view.fallback
                         : view.avatar ? avatarFallback : surfaceFallback
    }

    FittedImage {
        id: picture
        objectName: "social-image-picture"
        anchors.fill: parent
        image: imageState.image
        fit: view.fit
        radius: view.radius
        visible: opacity > 0
        opacity: view.shown ? 1 : 0
        Behavior on opacity {
            NumberAnimation { duration: Theme.motion(180); easing.type: Easing.OutCubic }
        }
    }

    Component {
        id: avatarFallback
        Rectangle {
            radius: width / 2
            color: Theme.brandContainer
            Text {
                anchors.centerIn: parent
                text: "?"
                font.weight: Font.Bold
                font.pixelSize: Math.max(8, Math.round(Math.min(view.width, view.height) * 0.42))
                color: Theme.brand
            }
        }
    }

    Component {
        id: surfaceFallback
        Item {
            Accessible.role: Accessible.Graphic
            Accessible.name: "资源加载中"
            Rectangle {
                anchors.fill: parent
                radius: view.radius
                color: Theme.outlineVariant
                opacity: 0.35
            }
            Icon {
                anchors.centerIn: parent
                readonly property bool failed: imageState.phase === SocialImageViewState.Waiting
                                               || imageState.phase === SocialImageViewState.Unavailable
                name: failed ? "broken_image" : "image"
                size: Math.max(12, Math.min(32, Math.min(view.width, view.height) * 0.3))
                color: Theme.secondaryText
                opacity: failed ? 0.9 : 0.55
                visible: Math.min(view.width, view.height) >= 24
            }
        }
    }
}
