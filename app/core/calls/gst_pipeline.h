#pragma once

// The GStreamer steps that the call engine and the meeting media share.

#include <QString>
#include <QtGlobal>
#include <initializer_list>
#include <memory>

#include "core/calls/rtc_engine.h"

typedef struct _GstElement GstElement;
typedef struct _GstSample GstSample;
typedef struct _GSocket GSocket;

namespace corvena::calls::gst {

// Stops an element and drops it: NULL joins its streaming threads, so no
// callback outlives the pipeline.
struct ElementRelease {
    void operator()(GstElement* element) const;
};
using Pipeline = std::unique_ptr<GstElement, ElementRelease>;

// Throws RtcException (a media pipeline error) with the parser's message.
Pipeline parse(const QString& description);
// A new reference to the named element of the pipeline.
GstElement* child(GstElement* pipeline, const char* name);
// Throws RtcException when the pipeline does not start.
void play(GstElement* pipeline);
bool hasPlugin(const char* factory);
// A sound server runs for this user (none under a bare Xvfb or in CI).
bool soundServerRunning();
// An engine's start: the app id's form, the media framework and the named
// elements; throws RtcException (kInvalidAppId, kNotReady).
void startMediaFramework(const QString& appId, std::initializer_list<const char*> elements);
// A UDP socket on 127.0.0.1 with a port of the system's choice; throws RtcException.
GSocket* bindLoopback(quint16& port);
// The pipeline's "src" element reads from the socket, which it then owns.
void readFrom(GstElement* pipeline, GSocket* socket);
// The RGBA picture of an appsink's sample; an empty frame when it holds none.
VideoFrame frameOf(GstSample* sample);

}  // namespace corvena::calls::gst
