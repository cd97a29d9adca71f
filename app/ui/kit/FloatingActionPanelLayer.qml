import QtQuick
import QtQuick.Controls
import Qt5Compat.GraphicalEffects
import Corvena.Ui

// Shows the window's floating action panel above everything else: a barrier
// that dims (and, where shaders draw, blurs) what lies behind and closes the
// panel without a value when tapped, and the panel placed by its request,
// which fades in and grows from 95 %. Escape closes it too. The root view
// places it once.
FocusScope {
    id: layer
    objectName: "floating-panel-layer"
    required property FloatingActionPanelHost host
    // What the backdrop blurs: the content below the layer.
    property Item backdrop: null
    // What covers the bottom of the window (an on-screen keyboard); none on the desktop.
    property real bottomInset: 0

    readonly property FloatingPanelRequest request: host.request
    readonly property bool open: request !== null && !request.finished
    readonly property bool shown: open || closing.running
    // The software renderer draws no shader effects; a frost wash stands in.
    readonly property bool blurs: backdrop !== null && GraphicsInfo.api !== GraphicsInfo.Software
    // Where the layer sits in the window, taken at each opening: taps are
    // recorded in window coordinates.
    property point origin: Qt.point(0, 0)
    readonly property real panelWidth: request ? request.place(width, height, 0, origin, bottomInset).width : 0
    readonly property real contentHeight: content.item ? content.item.implicitHeight + 2 * panel.padding : 0
    readonly property rect placed: request ? request.place(width, height, contentHeight, origin, bottomInset)
                                           : Qt.rect(0, 0, 0, 0)
    // 0 closed, 1 open; the backdrop's blur follows it.
    property real backdropAmount: 0
    property Item focusBefore: null

    anchors.fill: parent
    z: 900
    visible: shown

    onRequestChanged: {
        if (request) {
            origin = mapToItem(null, 0, 0)
            content.source = ""
            content.setSource(request.content, request.properties)
        }
    }
    onOpenChanged: {
        if (open) {
            focusBefore = Window.activeFocusItem
            forceActiveFocus()
        } else if (focusBefore) {
            focusBefore.forceActiveFocus()
            focusBefore = null
        }
    }
    Keys.onEscapePressed: (event) => {
        if (layer.open) {
            layer.request.dismiss()
            event.accepted = true
        }
    }

    ShaderEffectSource {
        id: snapshot
        anchors.fill: parent
        visible: false
        live: true
        sourceItem: layer.blurs && layer.shown ? layer.backdrop : null
    }
    FastBlur {
        anchors.fill: parent
        visible: layer.blurs && 6 * layer.backdropAmount >= 0.1
        source: snapshot
        // FastBlur's radius spans about three deviations.
        radius: 3 * 6 * layer.backdropAmount
    }
    Rectangle {
        objectName: "floating-panel-frost"
        anchors.fill: parent
        visible: !layer.blurs
        color: Theme.surface
        opacity: (Theme.dark ? 0.1 : 0.28) * layer.backdropAmount
    }

    Rectangle {
        id: barrier
        objectName: "floating-panel-barrier"
        anchors.fill: parent
        color: Theme.withAlpha("black", Theme.panelBarrierOpacity)
        opacity: 0
        Accessible.role: Accessible.Button
        Accessible.name: "关闭"
        Accessible.onPressAction: layer.request.dismiss()

        MouseArea {
            anchors.fill: parent
            enabled: layer.open
            hoverEnabled: true
            acceptedButtons: Qt.AllButtons
            onClicked: layer.request.dismiss()
            onWheel: (wheel) => { wheel.accepted = true }
        }
    }

    Item {
        id: panel
        objectName: "floating-panel"
        readonly property real padding: 6
        x: layer.placed.x
        y: layer.placed.y
        width: layer.placed.width
        height: layer.placed.height
        opacity: 0
        scale: 0.95

        SoftShadow {
            radius: surface.radius
            spread: 22
            drop: 8
            strength: Theme.panelShadowOpacity
        }
        Rectangle {
            id: surface
            anchors.fill: parent
            radius: 24
            color: Theme.withAlpha(Theme.surface, Theme.panelSurfaceOpacity)
            border.width: 1
            border.color: Theme.withAlpha(Theme.outlineVariant, 0.55)
        }
        // Taps on the panel itself never reach the barrier.
        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
        }

        Flickable {
            id: scroller
            objectName: "floating-panel-scroller"
            anchors.fill: parent
            anchors.topMargin: panel.padding
            anchors.bottomMargin: panel.padding
            contentWidth: width
            contentHeight: content.item ? content.item.implicitHeight : 0
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            interactive: contentHeight > height
            ScrollBar.vertical: ScrollBar {
                policy: scroller.interactive ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
            }

            Loader {
                id: content
                width: layer.panelWidth
                active: layer.shown
                focus: true
                onLoaded: {
                    if ("panel" in item)
                        item.panel = layer.request
                }
            }
        }
    }

    states: State {
        name: "open"
        when: layer.open
        PropertyChanges { target: barrier; opacity: 1 }
        PropertyChanges { target: panel; opacity: 1; scale: 1 }
        PropertyChanges { target: layer; backdropAmount: 1 }
    }
    transitions: [
        Transition {
            to: "open"
            NumberAnimation { target: barrier; property: "opacity"; duration: Theme.motion(180); easing.type: Easing.OutQuad }
            NumberAnimation { target: layer; property: "backdropAmount"; duration: Theme.motion(180); easing.type: Easing.OutQuad }
            NumberAnimation { target: panel; property: "opacity"; duration: Theme.motion(180); easing.type: Easing.OutQuad }
            NumberAnimation { target: panel; property: "scale"; duration: Theme.motion(180); easing.type: Easing.OutCubic }
        },
        Transition {
            id: closing
            to: ""
            NumberAnimation { target: barrier; property: "opacity"; duration: Theme.motion(180); easing.type: Easing.InQuad }
            NumberAnimation { target: layer; property: "backdropAmount"; duration: Theme.motion(180); easing.type: Easing.InQuad }
            NumberAnimation { target: panel; property: "opacity"; duration: Theme.motion(180); easing.type: Easing.InQuad }
            NumberAnimation { target: panel; property: "scale"; duration: Theme.motion(180); easing.type: Easing.InCubic }
        }
    ]
}
