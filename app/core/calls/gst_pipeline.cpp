/*
 * Wraps the GStreamer and GIO calls needed to build, start, feed and tear down a media pipeline,
 * turning their error reports into RtcException. startMediaFramework comes first, since element
 * lookups and parsing need an initialised GStreamer. After that a description goes through parse
 * and play, readFrom can hand its source a socket from bindLoopback, and frameOf copies pictures
 * out of the samples that arrive. References are counted by hand here, so each function settles
 * who drops them.
 */
#include "core/calls/gst_pipeline.h"

// GLib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#pragma pop_macro("signals")

#include <QFile>
#include <QRegularExpression>

namespace corvena::calls::gst {

void ElementRelease::operator()(GstElement* element) const {
    if (element != nullptr) {
        // GStreamer wants an element in the NULL state before its last reference goes, so the
        // state change must stay ahead of the unref.
        gst_element_set_state(element, GST_STATE_NULL);
        gst_object_unref(element);
    }
}

Pipeline parse(const QString& description) {
    GError* error = nullptr;
    GstElement* element = gst_parse_launch(description.toUtf8().constData(), &error);
    if (error != nullptr) {
        // The text is copied first because g_clear_error frees the message. The parser can report
        // an error and still return a partly built element, which would leak without the unref
        // below.
        const std::string text = error->message;
        g_clear_error(&error);
        if (element != nullptr) {
            gst_object_unref(element);
        }
        throw RtcException(rtc_error::kMediaPipeline, "pipeline: " + text);
    }
    return Pipeline(element);
}

GstElement* child(GstElement* pipeline, const char* name) {
    return gst_bin_get_by_name(GST_BIN(pipeline), name);  // a new reference
}

void play(GstElement* pipeline) {
    // Only an immediate failure throws. An asynchronous state change passes, so returning from
    // here does not mean that data already flows.
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        throw RtcException(rtc_error::kMediaPipeline, "the media pipeline did not start");
    }
}

bool hasPlugin(const char* factory) {
    // Looks up an element name such as pulsesink, not the name of the plugin that holds it. The
    // lookup returns a reference, dropped again below.
    GstElementFactory* found = gst_element_factory_find(factory);
    if (found == nullptr) {
        return false;
    }
    gst_object_unref(found);
    return true;
}

bool soundServerRunning() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    // Judges by the presence of the server's socket file and does not connect, so opening the
    // sound device can still fail afterwards.
    return hasPlugin("pulsesink") && !runtime.isEmpty() &&
           QFile::exists(QString::fromLocal8Bit(runtime) + QStringLiteral("/pulse/native"));
}

void startMediaFramework(const QString& appId, std::initializer_list<const char*> elements) {
    static const QRegularExpression form(QStringLiteral("^[a-fA-F0-9]{32}$"));
    // The id is checked before GStreamer is touched, so a malformed one gives kInvalidAppId even
    // where the framework could not start.
    if (!form.match(appId).hasMatch()) {
        throw RtcException(rtc_error::kInvalidAppId, "invalid app id");
    }
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
        const std::string text = error != nullptr ? error->message : "gst_init";
        g_clear_error(&error);
        throw RtcException(rtc_error::kNotReady, "media framework: " + text);
    }
    for (const char* needed : elements) {
        if (!hasPlugin(needed)) {
            throw RtcException(rtc_error::kNotReady, std::string("missing media element ") + needed);
        }
    }
}

GSocket* bindLoopback(quint16& port) {
    GError* error = nullptr;
    GSocket* socket =
        g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, &error);
    if (socket == nullptr) {
        const std::string text = error != nullptr ? error->message : "socket";
        g_clear_error(&error);
        throw RtcException(rtc_error::kMediaPipeline, "udp socket: " + text);
    }
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    // Port 0 asks the system for a free port; the number it picked is read back after the bind.
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    const gboolean bound = g_socket_bind(socket, address, TRUE, &error);
    g_object_unref(address);
    g_object_unref(loopback);
    if (!bound) {
        const std::string text = error != nullptr ? error->message : "bind";
        g_clear_error(&error);
        g_object_unref(socket);
        throw RtcException(rtc_error::kMediaPipeline, "udp bind: " + text);
    }
    GSocketAddress* local = g_socket_get_local_address(socket, nullptr);
    // The port is 0 when the local address cannot be read; the socket is still returned, and the
    // caller owns it.
    port = local != nullptr ? g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local)) : 0;
    if (local != nullptr) {
        g_object_unref(local);
    }
    return socket;
}

void readFrom(GstElement* pipeline, GSocket* socket) {
    GstElement* source = child(pipeline, "src");
    // The element takes its own reference to the socket and closes it when done. The unref below
    // gives up the caller's reference, so the caller must not use the socket afterwards.
    g_object_set(source, "socket", socket, "close-socket", TRUE, nullptr);
    gst_object_unref(source);
    g_object_unref(socket);
}

VideoFrame frameOf(GstSample* sample) {
    VideoFrame frame;
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (caps == nullptr || buffer == nullptr) {
        return frame;
    }
    const GstStructure* structure = gst_caps_get_structure(caps, 0);
    gst_structure_get_int(structure, "width", &frame.width);
    gst_structure_get_int(structure, "height", &frame.height);
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        // Four bytes per pixel with no row padding: 640x360 needs 921600 bytes. A longer buffer is
        // cut to that size, a shorter one yields no picture.
        const auto expected = static_cast<gsize>(frame.width) * static_cast<gsize>(frame.height) * 4;
        if (map.size >= expected) {
            frame.rgba =
                QByteArray(reinterpret_cast<const char*>(map.data), static_cast<qsizetype>(expected));
        }
        gst_buffer_unmap(buffer, &map);
    }
    if (frame.rgba.isEmpty()) {
        // Width and height are cleared with the missing pixels, so a frame never claims a size it
        // has no data for.
        frame.width = frame.height = 0;
    }
    return frame;
}

}  // namespace corvena::calls::gst
