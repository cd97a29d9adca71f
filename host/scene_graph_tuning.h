#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace corvena::host {

// Sets the window's scene graph up for a program that stays open for days, once,
// before its first window shows: small pictures (avatars, badges, emblems) share
// a texture atlas of 512 × 512 instead of one the size of the window rounded up
// (8 MiB at 1280 × 800, all of it held by a software renderer whatever it holds);
// pictures that do not fit take textures of their own. Leaves a size the user
// set in the environment as it is.
void limitTextureAtlas();

// The side of the atlas, in pixels.
inline constexpr int kTextureAtlasSide = 512;

// Whether the windows are better drawn by Qt Quick's own software renderer than
// through OpenGL: with no graphics device to render with (no render node under
// `devices`, the folder of device files) or Mesa told to render in software,
// OpenGL is a rasterizer on the processor that redraws the whole window at every
// frame on every core and maps a shader compiler of 50 MiB, where the software
// renderer paints only what changed. A renderer the user chose in the
// environment is left to Qt.
bool prefersSoftwareRenderer(const QProcessEnvironment& environment, const QString& devices);

// Chooses the software renderer where it is preferred; before the first window.
void chooseRenderer();

}  // namespace corvena::host
