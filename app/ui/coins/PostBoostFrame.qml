import QtQuick
import Corvena.Ui

// The frame of a boosted card: a tinted rounded box with a soft shadow, a
// sheen along its top edge and a thin ring whose colours turn once around the
// card every 10 s. It shows while the boost has not expired, and turns only
// while the card is on screen and motion is allowed (PostBoostFrameState).
Item {
    id: frame
    property string tier
    property string style
    property date expiresAt
    property bool animation: true
    property real radius: 16
    readonly property bool active: frameState.active
    readonly property bool turning: frameState.animates
    readonly property PostBoostFrameState controller: frameState
    readonly property bool superTier: look.isSuper(tier, style)
    // 0 → 1 once per cycle; stays where it stopped.
    readonly property real phase: motion.phase
    objectName: "post-boost-frame"
    visible: frameState.active

    PostBoostFrameState {
        id: frameState
        expiresAt: frame.expiresAt
        animation: frame.animation
        reducedMotion: Theme.reducedMotion
    }
    BoostLook {
        id: look
        superTier: frame.superTier
        dark: Theme.dark
    }

    // Where the card stands in its window, checked when it moves rather than by polling.
    function place() {
        if (!frame.Window.window)
            return
        const top = frame.mapToItem(null, 0, 0).y
        frameState.place(top, frame.height, frame.Window.height)
    }
    // Only a ring that may turn needs its place; a card without one does nothing per frame.
    readonly property bool placed: frameState.active && frame.animation && !Theme.reducedMotion
    onPlacedChanged: if (placed) Qt.callLater(frame.place)
    Component.onCompleted: Qt.callLater(frame.place)
    onHeightChanged: Qt.callLater(frame.place)
    Connections {
        target: frame.Window.window
        enabled: frame.placed
        ignoreUnknownSignals: true
        function onAfterAnimating() { frame.place() }
    }

    // Stepped about ten times a second while the card is seen in an active window: a 10 s
    // turn looks the same, and each step repaints the ring once. It holds its place when it
    // stops, so the ring resumes from where it stood.
    TickedMotion {
        id: motion
        target: frame
        period: 10000
        holdPhase: true
        running: frameState.animates
    }

    SoftShadow {
        radius: frame.radius
        spread: look.shadowBlur
        drop: look.shadowOffset
        strength: look.shadow.a
        hollow: true
    }
    Rectangle {
        anchors.fill: parent
        radius: frame.radius
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: look.backgroundStart }
            GradientStop { position: 1; color: look.backgroundEnd }
        }
    }

    Canvas {
        id: ring
        objectName: "post-boost-ring"
        anchors.fill: parent
        antialiasing: true
        readonly property real turn: frame.phase
        onTurnChanged: requestPaint()
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        Connections {
            target: look
            function onChanged() { ring.requestPaint() }
        }
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const w = width
            const h = height
            if (w <= 0 || h <= 0)
                return
            const stroke = look.ringWidth
            const r = frame.radius
            const rounded = (inset, radius) => {
                const x = inset, y = inset, rw = w - 2 * inset, rh = h - 2 * inset
                const rr = Math.max(0, Math.min(radius, rw / 2, rh / 2))
                ctx.beginPath()
                ctx.moveTo(x + rr, y)
                ctx.arcTo(x + rw, y, x + rw, y + rh, rr)
                ctx.arcTo(x + rw, y + rh, x, y + rh, rr)
                ctx.arcTo(x, y + rh, x, y, rr)
                ctx.arcTo(x, y, x + rw, y, rr)
                ctx.closePath()
            }
            // The sheen: a hairline whose light fades out within the top fifth.
            const sheen = look.sheen
            const clear = Qt.rgba(sheen.r, sheen.g, sheen.b, 0)
            const fade = ctx.createLinearGradient(0, 0, 0, h)
            fade.addColorStop(0, sheen)
            fade.addColorStop(0.22, clear)
            fade.addColorStop(1, clear)
            ctx.save()
            rounded(stroke / 2, r)
            ctx.clip()
            ctx.lineWidth = 1
            ctx.strokeStyle = fade
            rounded(stroke / 2 + 0.8, r - 0.8)
            ctx.stroke()
            ctx.restore()
            // The ring, its colours turned by the motion.
            const colors = look.ringColors
            const sweep = ctx.createConicalGradient(w / 2, h / 2, -frame.phase * 2 * Math.PI)
            const stops = [0, 0.34, 0.5, 0.66, 1]
            for (let i = 0; i < stops.length; ++i)
                sweep.addColorStop(stops[i], colors[i])
            ctx.lineWidth = stroke
            ctx.strokeStyle = sweep
            rounded(stroke / 2, r)
            ctx.stroke()
        }
    }
}
