/*
 * Ties FFmpeg's codec contexts, packets, frames and scalers to std::unique_ptr through deleters
 * that call the matching FFmpeg free function.
 */
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace corvena::host {

// Owners of FFmpeg's objects, so every early return frees them.
struct CodecFreer {
    // FFmpeg's call also nulls the pointer it is given, which here is only the parameter's copy;
    // unique_ptr clears its own.
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct ScalerFreer {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using ScalerPtr = std::unique_ptr<SwsContext, ScalerFreer>;

}  // namespace corvena::host
