#pragma once

#include <QByteArray>
#include <QString>

struct AVFormatContext;

// How the host's video editor and the pictures of files open a media file
// with FFmpeg: the file itself and nothing it refers to.
namespace corvena::host::media {

// Containers a video the user picks or receives comes in. Playlists and
// concatenation lists are left out: they would read files or addresses other
// than the one handed over.
inline constexpr const char* kLocalDemuxers =
    "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,flv,mpegts,mpeg,mpegvideo,asf,ogg,h264,hevc,m4v,mjpeg,wav,mp3,"
    "aac";
// Only local files, for reading and for writing.
inline constexpr const char* kLocalProtocols = "file";

// "file:" + the path, so that a colon in a name never selects a protocol.
QByteArray localFileUrl(const QString& path);

// avformat_open_input on the file with those whitelists; FFmpeg's result,
// negative on failure.
int openLocalInput(const QString& path, AVFormatContext** context);

}  // namespace corvena::host::media
