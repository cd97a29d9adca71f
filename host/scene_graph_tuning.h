#pragma once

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

}  // namespace corvena::host
