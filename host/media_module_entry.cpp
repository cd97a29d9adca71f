// The entry of the media module, the library the program loads on first use
// of a video or a file picture so that FFmpeg is not mapped before then.

#include <mutex>

#include "host/ffmpeg_media_io.h"

extern "C" {
#include <libavutil/log.h>
}

extern "C" __attribute__((visibility("default"))) corvena::host::media::MediaBackend*
corvena_host_media_backend() {
    static std::once_flag quiet;
    // FFmpeg reports only errors on the console.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
    return &corvena::host::media::ffmpegBackend();
}
