#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <optional>

namespace corvena::testserver {

// What a painted demo picture shows.
enum class Scene { sunset, sea, mountains, food, screen, city, cat, abstract };

std::optional<Scene> sceneNamed(const QString& name);

// A picture made of gradients and shapes; `seed` varies the details.
QImage paintScene(Scene scene, const QSize& size, unsigned seed);

// The image in the given format ("PNG", "JPG"); throws when it cannot be written.
QByteArray encode(const QImage& image, const char* format);

QString sha256Hex(const QByteArray& bytes);

// A voice message: a soft tone that rises and falls, as a WAV of 16-bit mono at 16 kHz.
QByteArray voiceBytes(int seconds);

// A small file of the given name: a one-page PDF, a route or a plain text.
QByteArray fileBytes(const QString& name);

}  // namespace corvena::testserver
