#pragma once

#include <QString>

// The generated avatar of a name: chat rows and posts draw the same one.
namespace corvena::repository::server {

// Up to two grapheme clusters of the trimmed name; "?" when empty.
QString _initials(const QString& name);
// One of six ARGB colours, always the same for one text.
quint32 _colorFor(const QString& text);

}  // namespace corvena::repository::server
