#include "core/calls/gst_meeting_hardware.h"

#include <QDir>

namespace corvena::calls {

using livekit::MediaDevice;

QCoro::Task<std::vector<MediaDevice>> GstMeetingHardware::audioInputs() {
    if (!_useDevices) {
        co_return std::vector<MediaDevice>{
            {QStringLiteral("tone"), QStringLiteral("测试音"), QStringLiteral("audioinput")}};
    }
    co_return std::vector<MediaDevice>{
        {QStringLiteral("default"), QStringLiteral("默认麦克风"), QStringLiteral("audioinput")}};
}

QCoro::Task<std::vector<MediaDevice>> GstMeetingHardware::audioOutputs() {
    co_return std::vector<MediaDevice>{
        {QStringLiteral("default"), QStringLiteral("默认扬声器"), QStringLiteral("audiooutput")}};
}

QCoro::Task<std::vector<MediaDevice>> GstMeetingHardware::videoInputs() {
    if (!_useDevices) {
        co_return std::vector<MediaDevice>{
            {QStringLiteral("pattern"), QStringLiteral("测试图案"), QStringLiteral("videoinput")}};
    }
    std::vector<MediaDevice> cameras;
    // Qt counts device nodes as system files, so without QDir::System they would not be listed. A
    // node video0 becomes the id /dev/video0 with the label video0; no match gives an empty list.
    for (const QString& name :
         QDir(QStringLiteral("/dev")).entryList({QStringLiteral("video*")}, QDir::System)) {
        cameras.push_back({QStringLiteral("/dev/") + name, name, QStringLiteral("videoinput")});
    }
    co_return cameras;
}

}  // namespace corvena::calls
