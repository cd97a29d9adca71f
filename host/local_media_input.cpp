/*
 * Opens a media file with libavformat, passing the protocol and demuxer whitelists as options of
 * the open itself.
 */
#include "host/local_media_input.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace corvena::host::media {

QByteArray localFileUrl(const QString& path) {
    return QByteArrayLiteral("file:") + path.toUtf8();
}

int openLocalInput(const QString& path, AVFormatContext** context) {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", kLocalProtocols, 0);
    av_dict_set(&options, "format_whitelist", kLocalDemuxers, 0);
    const int result = avformat_open_input(context, localFileUrl(path).constData(), nullptr, &options);
    // The open leaves unconsumed options in the dictionary, so it is freed on either result.
    av_dict_free(&options);
    return result;
}

}  // namespace corvena::host::media
