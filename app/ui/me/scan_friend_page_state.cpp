/*
 * Text from the camera, a picture, the clipboard or the link field ends in open(), which
 * classifies it, stops the camera, waits for openTarget() and starts the camera again. The flags
 * _busy, _decoding and _card decide whether the camera may run: start() does nothing while one is
 * set, so a flag has to be cleared before start() is called. A question to the page is a signal
 * out and an awaited signal back. Coroutines hold a weak pointer to _alive and test it after a
 * wait before they touch members again.
 */
#include "ui/me/scan_friend_page_state.h"

#include <ZXing/ReadBarcode.h>
#include <qcoro/qcorosignal.h>

#include <QCamera>
#include <QElapsedTimer>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QVideoFrame>
#include <QVideoSink>

#include "core/api/api_client.h"
#include "core/api/api_exceptions.h"
#include "core/base/errors.h"
#include "core/base/iso_time.h"
#include "core/repository/server/api_social_repository.h"
#include "ui/kit/owner_waits.h"
#include "ui/kit/quiet_task.h"

namespace corvena::ui {
namespace {

// The default camera through Qt Multimedia; frames are read a few times a second.
class SystemScanCamera final : public ScanCamera {
public:
    explicit SystemScanCamera(std::function<void(QStringList)> detected) : _detected(std::move(detected)) {}

    // The camera, its session and the frame handler are built on the first start and reused
    // afterwards, so the device found then stays in use. The default device is still looked up on
    // each start, and none at all throws.
    void start() override {
        const QCameraDevice device = QMediaDevices::defaultVideoInput();
        if (device.isNull()) {
            throw DeviceMissingException("no camera");
        }
        if (!_camera) {
            _camera = std::make_unique<QCamera>(device);
            _session.setCamera(_camera.get());
            _session.setVideoSink(&_sink);
            QObject::connect(
                &_sink, &QVideoSink::videoFrameChanged, &_sink, [this](const QVideoFrame& frame) {
                    // A frame less than 300 ms after the last decoded one is dropped, which leaves
                    // about three decodes a second. The clock is invalid before the first frame,
                    // so that one is decoded at once.
                    if (_clock.isValid() && _clock.elapsed() < 300) {
                        return;
                    }
                    _clock.start();
                    const QImage image = frame.toImage().convertToFormat(QImage::Format_Grayscale8);
                    // The view only borrows the pixels, so image has to outlive the read below.
                    // The row stride is passed because QImage pads rows to four bytes: a grey
                    // picture 641 pixels wide has rows of 644 bytes.
                    const ZXing::ImageView view(image.constBits(), image.width(), image.height(),
                                                ZXing::ImageFormat::Lum,
                                                static_cast<int>(image.bytesPerLine()));
                    QStringList texts;
                    for (const auto& result : ZXing::ReadBarcodes(
                             view, ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode))) {
                        texts.append(QString::fromStdWString(result.text()));
                    }
                    if (!texts.isEmpty() && _detected) {
                        _detected(texts);
                    }
                });
        }
        _camera->start();
        // QCamera reports a failed start through error() instead of throwing, so it is turned into
        // an exception here. An error that comes up later does not pass this check.
        if (_camera->error() != QCamera::NoError) {
            throw StateException(_camera->errorString().toStdString());
        }
    }
    // The camera object is kept, so the next start() needs no new session or frame handler.
    void stop() override {
        if (_camera) {
            _camera->stop();
        }
    }
    void toggleTorch() override {
        if (!_camera || !_camera->isTorchModeSupported(QCamera::TorchOn)) {
            throw StateException("no torch");
        }
        _camera->setTorchMode(_camera->torchMode() == QCamera::TorchOn ? QCamera::TorchOff
                                                                       : QCamera::TorchOn);
    }
    bool running() const override { return _camera && _camera->isActive(); }

private:
    std::function<void(QStringList)> _detected;
    // Declared before _session, so that the session, which holds a plain pointer to the camera, is
    // destroyed first.
    std::unique_ptr<QCamera> _camera;
    QMediaCaptureSession _session;
    QVideoSink _sink;
    QElapsedTimer _clock;
};

// A field that is missing, not a string or blank gives an empty text, so callers need a single
// isEmpty() test.
QString fieldText(const json::Json& preview, const char* key) {
    const auto found = preview.find(key);
    if (found == preview.end() || !found->is_string()) {
        return {};
    }
    return QString::fromStdString(found->get<std::string>()).trimmed();
}

// Takes the client and the login by value, so the coroutine owns both and can finish after the
// scanner is gone.
QCoro::Task<void> refuseQrLogin(std::shared_ptr<api::RuvexApiClient> client, links::QrLoginPayload login) {
    try {
        auto denying = client->denyQrLogin(login.challenge, login.token);
        co_await std::move(denying);
    } catch (const std::exception&) {
        // A refusal never reports a failure.
    }
}

}  // namespace

// _services is declared before _repository and is therefore filled first, which lets _repository
// read from it. The QPointer copy turns null when the repository is destroyed, so later code tests
// _repository and not the raw pointer in _services.
ScanFriendPageState::ScanFriendPageState(ScanFriendServices services, QObject* parent)
    : QObject(parent), _services(std::move(services)), _repository(_services.repository) {
    if (!_services.camera) {
        const QPointer<ScanFriendPageState> self(this);
        _services.camera = std::make_unique<SystemScanCamera>([self](const QStringList& codes) {
            if (self) {
                self->detected(codes);
            }
        });
    }
}

ScanFriendPageState::~ScanFriendPageState() {
    *_alive = false;
    // The camera is stopped directly because the stop() of this class also emits changed(), which
    // has no place in a destructor.
    if (_services.camera) {
        _services.camera->stop();
    }
}

bool ScanFriendPageState::cardOffered() const {
    return _repository && _repository->accountHandle().has_value() &&
           !_repository->accountHandle()->isEmpty();
}

// An unchanged text emits nothing, which keeps a field bound in both directions from notifying
// itself in circles.
void ScanFriendPageState::setLinkText(const QString& text) {
    if (text != _linkText) {
        _linkText = text;
        emit changed();
    }
}

void ScanFriendPageState::setError(const QString& text) {
    _error = text;
    emit changed();
}

// Rows keep the order of _choices, because choose() gets its answer back as a row index.
QVariantList ScanFriendPageState::choices() const {
    QVariantList rows;
    for (const QString& code : _choices) {
        rows.append(QVariantMap{{QStringLiteral("title"), scanChoiceTitle(code, _services.origins)},
                                {QStringLiteral("code"), code}});
    }
    return rows;
}

// A call while a flag is set is dropped and not remembered, so whoever clears the flag calls
// again, as flipCard(), open() and runGallery() do. Success leaves _error alone: open() and
// runGallery() restart the camera right after setting a message the user still has to read.
void ScanFriendPageState::start() {
    if (_busy || _card || _decoding || !_services.camera) {
        return;
    }
    try {
        _services.camera->start();
        _cameraFailed = false;
        _cameraMissing = false;
        emit changed();
    } catch (const DeviceMissingException&) {
        // The viewfinder says so and stays so; the line below is for what went wrong.
        _cameraFailed = true;
        _cameraMissing = true;
        emit changed();
    } catch (const std::exception&) {
        _cameraFailed = true;
        _cameraMissing = false;
        setError(QString::fromUtf8(kCameraFailed));
    }
}

QString ScanFriendPageState::cameraUnavailableText() const {
    return _cameraMissing ? QStringLiteral("未检测到相机，可从相册识码或在下方粘贴链接")
                          : QStringLiteral("相机不可用，可从相册识码或在下方粘贴链接");
}

void ScanFriendPageState::stop() {
    try {
        if (_services.camera) {
            _services.camera->stop();
        }
    } catch (const std::exception&) {
    }
    // Sent even when stopping failed, so that the page reads cameraRunning again.
    emit changed();
}

void ScanFriendPageState::toggleTorch() {
    try {
        _services.camera->toggleTorch();
    } catch (const std::exception&) {
        setError(QString::fromUtf8(kTorchFailed));
    }
}

void ScanFriendPageState::flipCard() {
    if (_busy || _decoding) {
        return;
    }
    // Flipped before the calls below, because start() returns at once while _card is set.
    _card = !_card;
    emit changed();
    if (_card) {
        stop();
    } else {
        start();
    }
}

// The first code classifyScan() knows is opened and the rest are ignored. Unknown codes are passed
// over silently, whereas open() would show kNotOurs for whatever lies in view.
void ScanFriendPageState::detected(const QStringList& codes) {
    if (_busy || _card || _decoding) {
        return;
    }
    for (const QString& code : codes) {
        if (classifyScan(code, _services.origins)) {
            detachQuietly(this, open(code), "scanned code");
            return;
        }
    }
}

void ScanFriendPageState::paste() {
    if (_busy || _decoding || !_services.clipboardText) {
        return;
    }
    const QString text = _services.clipboardText();
    if (text.isEmpty()) {
        return;
    }
    // The pasted text stays in the link field, so submit() can try it again after a failure.
    setLinkText(text);
    detachQuietly(this, open(text), "pasted link");
}

void ScanFriendPageState::submit() {
    detachQuietly(this, open(_linkText), "typed link");
}

void ScanFriendPageState::fromGallery() {
    if (_busy || _decoding) {
        return;
    }
    detachQuietly(this, runGallery(std::nullopt), "scanned picture");
}

// decodePicture() takes a path, so a picture dragged in as a web address is ignored.
void ScanFriendPageState::dropImage(const QUrl& file) {
    if (_busy || _decoding || _card || !file.isLocalFile()) {
        return;
    }
    detachQuietly(this, runGallery(file.toLocalFile()), "dropped picture");
}

// _decoding stays set through the picker, the decoding, the choice and the opened page, which
// keeps camera detections, card flips and a second picture out. It also makes the start() at the
// end of open() do nothing, so the camera restarts from here.
OwnedTask<void> ScanFriendPageState::runGallery(std::optional<QString> dropped) {
    const std::weak_ptr<bool> alive = _alive;
    _decoding = true;
    _error.clear();
    // The changed() sent by stop() also publishes the new _decoding and the cleared _error.
    stop();
    std::optional<QString> chosen;
    try {
        // A picture dragged onto the viewfinder needs no picker.
        std::optional<QString> picked = std::move(dropped);
        if (!picked && _services.pickImage) {
            auto picking = _services.pickImage();
            picked = co_await std::move(picking);
        } else if (!picked) {
            emit pickImageRequested();
            // The wait begins here, so the page has to answer after pickImageRequested() has
            // returned. An empty path means cancelled: picked stays empty, no error is shown and
            // the camera restarts below.
            const QString path = co_await ownSignal(this, &ScanFriendPageState::imagePicked);
            if (!path.isEmpty()) {
                picked = path;
            }
        }
        if (alive.expired()) {
            co_return;
        }
        if (picked) {
            QStringList codes;
            for (const QString& raw : _services.decodePicture(*picked)) {
                const QString code = raw.trimmed();
                // Duplicates are dropped after trimming. If the picture yields "A", " A" and a
                // foreign code, and A is ours, one entry remains and it opens without a choice
                // sheet.
                if (classifyScan(code, _services.origins) && !codes.contains(code)) {
                    codes.append(code);
                }
            }
            if (codes.isEmpty()) {
                setError(QString::fromUtf8(kNoCodeInPicture));
            } else if (codes.size() == 1) {
                chosen = codes.front();
            } else {
                // The local codes stay the list to index, because choose() empties _choices before
                // it emits the answer.
                _choices = codes;
                emit choicesChanged();
                const int index = co_await ownSignal(this, &ScanFriendPageState::chosen);
                if (alive.expired()) {
                    co_return;
                }
                // A closed sheet answers -1, which fails this test and leaves nothing to open.
                if (index >= 0 && index < codes.size()) {
                    chosen = codes[index];
                }
            }
        }
    } catch (const std::exception&) {
        if (alive.expired()) {
            co_return;
        }
        setError(QString::fromUtf8(kPictureFailed));
    }
    if (chosen) {
        auto opening = open(*chosen);
        co_await std::move(opening);
        if (alive.expired()) {
            co_return;
        }
    }
    // Has to come before start(), which would return at once otherwise.
    _decoding = false;
    emit changed();
    start();
}

// The list is emptied before the answer goes out, so a sheet that reports a tap and then its own
// closing gives one answer; the second call finds no choices and returns.
void ScanFriendPageState::choose(int index) {
    if (_choices.isEmpty()) {
        return;
    }
    _choices.clear();
    emit choicesChanged();
    emit chosen(index);
}

// Takes the text by value, since the link field may change while the opened page is up. Failures
// of openTarget() end here as _error and are not passed on to the caller.
OwnedTask<void> ScanFriendPageState::open(QString text) {
    if (_busy) {
        co_return;
    }
    const std::weak_ptr<bool> alive = _alive;
    const std::optional<ScanTarget> target = classifyScan(text, _services.origins);
    // Checked before _busy is set and the camera stopped, so an unknown text only shows its
    // message and scanning goes on.
    if (!target) {
        setError(QString::fromUtf8(kNotOurs));
        co_return;
    }
    _busy = true;
    _error.clear();
    stop();
    try {
        auto opening = openTarget(*target);
        co_await std::move(opening);
    } catch (const api::ApiException& failure) {
        if (!alive.expired()) {
            _error = failure.message();
        }
    } catch (const api::ApiTransportException& failure) {
        if (!alive.expired()) {
            _error = failure.message();
        }
    } catch (const std::exception&) {
        if (!alive.expired()) {
            _error = QString::fromUtf8(kOpenFailed);
        }
    }
    if (alive.expired()) {
        co_return;
    }
    // Cleared before start(), which refuses to run while _busy is set. The changed() below also
    // publishes an _error set in the handlers above.
    _busy = false;
    emit changed();
    start();
}

// Opens one target and waits for its page. A missing opener or repository throws, and open() turns
// that into a message.
OwnedTask<void> ScanFriendPageState::openTarget(ScanTarget target) {
    const std::weak_ptr<bool> alive = _alive;
    const auto need = [](const auto& opener) {
        if (!opener) {
            throw StateException("no opener");
        }
    };
    switch (target.kind) {
        case ScanTarget::Kind::qrLogin: {
            auto approving = approveQrLogin(target.login);
            co_await std::move(approving);
            co_return;
        }
        case ScanTarget::Kind::stickerPack: {
            need(_services.showStickerPack);
            auto showing = _services.showStickerPack(target.value);
            co_await std::move(showing);
            co_return;
        }
        // A handle can name a person or a group. The directory is asked for a person first;
        // without one, the handle goes to the group preview with "@" in front, which sets it apart
        // from a group id: "abc" becomes "@abc".
        case ScanTarget::Kind::handle: {
            if (!_repository) {
                throw StateException("no repository");
            }
            auto resolving = _repository->resolveHandle(target.value);
            const std::optional<model::DirectoryUser> user = co_await std::move(resolving);
            if (alive.expired()) {
                co_return;
            }
            if (user) {
                need(_services.openProfile);
                auto opening = _services.openProfile(user->id());
                co_await std::move(opening);
            } else {
                need(_services.openGroupPreview);
                auto opening = _services.openGroupPreview(QStringLiteral("@") + target.value);
                co_await std::move(opening);
            }
            co_return;
        }
        case ScanTarget::Kind::groupInvite: {
            need(_services.openInvitePreview);
            auto opening = _services.openInvitePreview(target.value);
            co_await std::move(opening);
            co_return;
        }
        case ScanTarget::Kind::group: {
            need(_services.openGroupPreview);
            auto opening = _services.openGroupPreview(target.value);
            co_await std::move(opening);
            co_return;
        }
        case ScanTarget::Kind::post: {
            if (!_repository) {
                throw StateException("no repository");
            }
            auto fetching = _repository->fetchPost(target.value);
            model::FeedPost post = co_await std::move(fetching);
            // The openers live in _services and go with this object, so the test has to come
            // before openPost is looked at.
            if (alive.expired()) {
                co_return;
            }
            need(_services.openPost);
            auto opening = _services.openPost(std::move(post));
            co_await std::move(opening);
            co_return;
        }
    }
}

// Device and platform have a line in any case, with Windows as the fallback; the other lines
// appear when their field has text. A preview holding just deviceName "PC-1" gives two lines, the
// device PC-1 and the platform Windows.
QString ScanFriendPageState::loginDescription(const json::Json& preview) {
    QStringList lines;
    const QString device = fieldText(preview, "deviceName");
    const QString platform = fieldText(preview, "platform");
    lines.append(QStringLiteral("设备：") + (device.isEmpty() ? QStringLiteral("Windows") : device));
    lines.append(QStringLiteral("平台：") + (platform.isEmpty() ? QStringLiteral("Windows") : platform));
    if (const QString version = fieldText(preview, "appVersion"); !version.isEmpty()) {
        lines.append(QStringLiteral("版本：") + version);
    }
    if (const QString ip = fieldText(preview, "requesterIp"); !ip.isEmpty()) {
        lines.append(QStringLiteral("来源 IP：") + ip);
    }
    if (const QString city = fieldText(preview, "requesterLocation"); !city.isEmpty()) {
        lines.append(QStringLiteral("城市：") + city);
    }
    if (const QString created = fieldText(preview, "createdAt"); !created.isEmpty()) {
        // A time that does not parse is left out. It is shown in local time with padded parts, so
        // five past seven on 9 March ends in 03-09 07:05.
        if (const auto parsed = IsoTime::parse(created.toStdString())) {
            const QDateTime local = parsed->toLocal();
            lines.append(QStringLiteral("发起时间：%1-%2-%3 %4:%5")
                             .arg(local.date().year())
                             .arg(local.date().month(), 2, 10, QLatin1Char('0'))
                             .arg(local.date().day(), 2, 10, QLatin1Char('0'))
                             .arg(local.time().hour(), 2, 10, QLatin1Char('0'))
                             .arg(local.time().minute(), 2, 10, QLatin1Char('0')));
        }
    }
    return lines.join(QLatin1Char('\n'));
}

OwnedTask<void> ScanFriendPageState::approveQrLogin(links::QrLoginPayload login) {
    const std::weak_ptr<bool> alive = _alive;
    // The cast also gives null for a null repository, so a repository that is gone and one without
    // a server end the same way.
    auto* server = qobject_cast<repository::server::ApiSocialRepository*>(_repository.data());
    if (server == nullptr) {
        throw StateException(kSignInFirst);
    }
    // A shared copy, so a refusal can still be sent when the repository or the page is gone.
    const std::shared_ptr<api::RuvexApiClient> client = server->client();
    // Anything but yes refuses, the scanner's end too (its window closed, the account
    // switched or signed out), from the moment it is scanned: the other desktop is not
    // left waiting for its code to expire.
    FallbackAnswer refusal(
        [client, login] { detachQuietly(nullptr, refuseQrLogin(client, login), "desktop login refusal"); });
    auto previewing = client->previewQrLogin(login.challenge, login.token);
    json::Json preview;
    try {
        preview = co_await std::move(previewing);
    } catch (...) {
        // A code the server does not know or no longer holds needs no refusal.
        refusal.settle();
        throw;
    }
    if (alive.expired()) {
        co_return;
    }
    // A text here also marks the question as open: answerLogin() ignores answers while it is
    // empty.
    _loginQuestion =
        loginDescription(preview) +
        QStringLiteral("\n\n仅当这是你本人发起的请求时才确认。确认后该电脑会登录此账号，手机不会退出登录。");
    emit loginChanged();
    const int answer = co_await ownSignal(this, &ScanFriendPageState::loginAnswered);
    // From here the answer is sent explicitly, so the fallback has to be off, or an approval could
    // be followed by a refusal.
    refusal.settle();
    if (alive.expired()) {
        co_return;
    }
    // No (0) and dismissed (-1) both refuse. This refusal is awaited, so the scanner stays busy
    // until it is done.
    if (answer != 1) {
        auto refusing = refuseQrLogin(client, login);
        co_await std::move(refusing);
        co_return;
    }
    auto approving = client->approveQrLogin(login.challenge, login.token);
    co_await std::move(approving);
    if (alive.expired()) {
        co_return;
    }
    // Reached only when the approval call returned; a failure goes to open() as an exception and
    // leaves the flag unset.
    _loginApproved = true;
    emit loginChanged();
}

// The question is cleared before the answer goes out, so a dialog that sends 1 and then -1 while
// closing is counted once, as a yes.
void ScanFriendPageState::answerLogin(int answer) {
    if (_loginQuestion.isEmpty()) {
        return;
    }
    _loginQuestion.clear();
    emit loginChanged();
    emit loginAnswered(answer);
}

// Emits for a cancelled dialog too, because runGallery() waits for this signal; without it
// _decoding would stay set and the camera stay off.
void ScanFriendPageState::pickedImage(const QUrl& file) {
    emit imagePicked(file.isLocalFile() ? file.toLocalFile() : QString());
}

void ScanFriendPageState::close() {
    emit closeRequested();
}

void ScanFriendPageState::dismissApproved() {
    if (_loginApproved) {
        _loginApproved = false;
        emit loginChanged();
    }
}

}  // namespace corvena::ui
