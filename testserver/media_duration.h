#pragma once

#include <QByteArray>
#include <optional>

namespace corvena::testserver {

// The length of a stored recording in whole seconds, rounded up, as the
// service measures it after an upload: a RIFF/WAVE file by its data chunk and
// byte rate, an MP4/M4A file by its movie header. None for anything else
// (a sealed container among them).
std::optional<qint64> mediaDurationSeconds(const QByteArray& bytes);

}  // namespace corvena::testserver
