#include "host/message_sound.h"

#include <QApplication>
#include <QUrl>

namespace corvena::host {

QtMessageSound::QtMessageSound() = default;
QtMessageSound::~QtMessageSound() = default;

void QtMessageSound::play() {
    if (!_effect) {
        _effect = std::make_unique<QSoundEffect>();
        _effect->setSource(QUrl(QLatin1String(kSource)));
        _effect->setVolume(0.6f);
    }
    if (_effect->status() == QSoundEffect::Error) {
        QApplication::beep();
        return;
    }
    // While the first load is still going, the effect plays once it is ready.
    _effect->play();
}

}  // namespace corvena::host
