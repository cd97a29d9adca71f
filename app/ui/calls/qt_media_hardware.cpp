/*
 * Turns Qt Multimedia's device lists into MediaDevice records of id, label and kind, asking Qt
 * afresh on each call and keeping no copy.
 */
#include "ui/calls/qt_media_hardware.h"

#include <QAudioDevice>
#include <QCameraDevice>
#include <QMediaDevices>

namespace corvena::ui {

using calls::livekit::MediaDevice;

namespace {

// Inputs and outputs share this loop because both are QAudioDevice, with only the kind telling
// them apart; cameras are another Qt type and have their own loop below.
std::vector<MediaDevice> audio(const QList<QAudioDevice>& devices, const QString& kind) {
    std::vector<MediaDevice> result;
    for (const auto& device : devices) {
        result.push_back({QString::fromUtf8(device.id()), device.description(), kind});
    }
    return result;
}

}  // namespace

QCoro::Task<std::vector<MediaDevice>> QtMediaHardware::audioInputs() {
    co_return audio(QMediaDevices::audioInputs(), QStringLiteral("audioinput"));
}

QCoro::Task<std::vector<MediaDevice>> QtMediaHardware::audioOutputs() {
    co_return audio(QMediaDevices::audioOutputs(), QStringLiteral("audiooutput"));
}

QCoro::Task<std::vector<MediaDevice>> QtMediaHardware::videoInputs() {
    std::vector<MediaDevice> result;
    for (const auto& camera : QMediaDevices::videoInputs()) {
        result.push_back(
            {QString::fromUtf8(camera.id()), camera.description(), QStringLiteral("videoinput")});
    }
    co_return result;
}

}  // namespace corvena::ui
