#pragma once

class QQuickWindow;

namespace corvena::ui {

// Lets a shown window's render thread drop its whole scene graph, as it does
// for a hidden window that keeps no scene: the glyph caches, textures, atlases
// and the renderer's buffers and pipelines go, the graphics context stays, and
// the next frame, drawn before this returns, builds again only what the window
// shows. `releaseResources()` cannot do this on a shown window: it only trims
// the renderer's caches. Returns false, having done nothing, where the window
// renders on another loop or is not shown.
bool rebuildScene(QQuickWindow& window);

}  // namespace corvena::ui
