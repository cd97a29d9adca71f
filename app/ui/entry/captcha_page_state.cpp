/*
 * Drives one CAPTCHA from the page load to a single outcome. initialise() asks the view to load
 * the document; the page then reports through the bridge to handleMessage(), and a delivered
 * parameter goes to submitParam(), which either ends the dialog through the callback or, after a
 * rejection, reloads the page for another try. The flags _finished and _disposed shut out late
 * messages and timer shots, and end() lets the callback run once.
 */
#include "ui/entry/captcha_page_state.h"

#include <QPointer>
#include <QVariantMap>

#include "ui/entry/aliyun_captcha_html.h"

namespace corvena::ui {

namespace {

// The page's origin: https, so the vendor's https script may load.
const QUrl& pageBaseUrl() {
    static const QUrl url(QStringLiteral("https://localhost/"));
    return url;
}

std::optional<QString> messageText(const QVariant& message) {
    if (message.typeId() == QMetaType::QString) {
        return message.toString();
    }
    const QVariantMap map = message.toMap();
    // The first key holding a text wins: {"message": 5, "data": "param:x"} yields "param:x". A
    // value that cannot be read as a map becomes an empty one and yields nothing.
    for (const char* key : {"message", "data", "value"}) {
        const QVariant entry = map.value(QString::fromLatin1(key));
        if (entry.typeId() == QMetaType::QString) {
            return entry.toString();
        }
    }
    return std::nullopt;
}

}  // namespace

CaptchaChannelBridge::CaptchaChannelBridge(CaptchaPageState& page) : _page(page) {}

void CaptchaChannelBridge::postMessage(const QJsonValue& message) {
    _page.handleMessage(message.toVariant());
}

// The document is built from _challenge inside the initialiser list, so _challenge has to stay
// declared before _html in the class.
CaptchaPageState::CaptchaPageState(CaptchaChallenge challenge, CaptchaSubmit submit,
                                   std::shared_ptr<api::TimerSource> timers, Done done, QObject* parent)
    : QObject(parent),
      _challenge(std::move(challenge)),
      _submit(std::move(submit)),
      _timers(std::move(timers)),
      _done(std::move(done)),
      _html(buildAliyunCaptchaHtml(_challenge.prefix, _challenge.region, _challenge.sceneId, true,
                                   _challenge.scriptUrl)),
      _bridge(std::make_unique<CaptchaChannelBridge>(*this)) {}

CaptchaPageState::~CaptchaPageState() = default;

QUrl CaptchaPageState::baseUrl() const {
    return pageBaseUrl();
}

QObject* CaptchaPageState::bridge() const {
    return _bridge.get();
}

QString CaptchaPageState::bridgeName() {
    return QString::fromLatin1(kCaptchaChannelObject);
}

bool CaptchaPageState::allowsNavigation(const QUrl& url, bool mainFrame) const {
    if (mainFrame) {
        // loadHtml shows the document as a data URL under the base URL.
        return url.scheme() == QLatin1String("data") || url.adjusted(QUrl::RemoveFragment) == pageBaseUrl();
    }
    return url.scheme() == QLatin1String("https") || url.toString() == QLatin1String("about:blank");
}

void CaptchaPageState::initialise() {
    if (_disposed) {
        return;
    }
    armTimeout();
    emit loadRequested();
}

void CaptchaPageState::pageLoadFinished(bool ok, const QString& description) {
    if (_disposed) {
        return;
    }
    // Tells a reload from the first load. A failed reload leaves _webViewReady set, so the retry
    // stays on offer; until a first load succeeds, _reloadChallenge does nothing.
    if (_reloading) {
        _reloading = false;
        if (!ok) {
            _isError = true;
            _message = QString::fromUtf8(kReloadFailed) + description;
        }
    } else if (ok) {
        _webViewReady = true;
    } else {
        _isError = true;
        _message = QString::fromUtf8(kLoadFailed) + description;
    }
    emit changed();
}

void CaptchaPageState::handleMessage(const QVariant& message) {
    if (_finished || _disposed) {
        return;
    }
    const std::optional<QString> text = messageText(message);
    if (!text) {
        return;
    }
    if (text->startsWith(QLatin1String("ready:"))) {
        _captchaReady = true;
        emit changed();
    } else if (text->startsWith(QLatin1String("param:"))) {
        // The three prefixes are six characters long: "param:abc" gives "abc". A parameter that
        // arrives while another is being checked is dropped.
        const QString param = text->mid(6);
        if (!param.isEmpty() && !_submittingParam) {
            QCoro::connect(submitParam(param), this, [] {});
        }
    } else if (text->startsWith(QLatin1String("error:"))) {
        _captchaReady = true;
        _submittingParam = false;
        _isError = true;
        _message = text->mid(6);
        emit changed();
    }
}

OwnedTask<void> CaptchaPageState::submitParam(QString param) {
    const QPointer<CaptchaPageState> self(this);
    _submittingParam = true;
    _isError = false;
    _message = QString::fromUtf8(kChecking);
    emit changed();
    std::optional<CaptchaDialogOutcome> outcome;
    try {
        auto submitting = _submit(param);
        outcome = CaptchaDialogOutcome::wrapSuccess(co_await std::move(submitting));
    } catch (...) {
        outcome = CaptchaDialogOutcome::wrapFailure(std::current_exception());
    }
    // self comes first, because _disposed can be read only while the object exists.
    if (!self || _disposed) {
        co_return;
    }
    if (!outcome->success()) {
        std::exception_ptr failure;
        try {
            // take() throws the stored failure again, which makes it available for the check
            // below. A rejection keeps the dialog open; other failures finish it.
            outcome->take();
        } catch (...) {
            failure = std::current_exception();
        }
        if (isAliyunCaptchaRejectedError(failure)) {
            resetForRetry();
            co_return;
        }
    }
    _finished = true;
    _timeoutTimer.reset();
    emit changed();
    end(std::move(outcome));
}

void CaptchaPageState::resetForRetry() {
    if (_disposed || _finished) {
        return;
    }
    _submittingParam = false;
    _isError = true;
    _message = QString::fromUtf8(kRejected);
    armTimeout();
    emit changed();
    // Returns early when no page has loaded or a reload is running, which is why the banner and
    // the time-out are already set above.
    _reloadChallenge(_message, true);
}

void CaptchaPageState::_reloadChallenge(std::optional<QString> keepMessage, bool isError) {
    if (_disposed || !_webViewReady || _reloading) {
        return;
    }
    // Must be set before loadRequested, so that pageLoadFinished takes the report for that of a
    // reload.
    _reloading = true;
    _captchaReady = false;
    _submittingParam = false;
    _message = std::move(keepMessage);
    _isError = isError;
    armTimeout();
    emit changed();
    emit scriptRequested(QString::fromLatin1(kDestroyScript));
    emit loadRequested();
}

void CaptchaPageState::close() {
    // A parameter under check may still produce an outcome, which closing now would lose.
    if (_submittingParam) {
        return;
    }
    end(std::nullopt);
}

void CaptchaPageState::dispose() {
    // Set first: the host deletes the page later, and until then messages, load reports and
    // answers must return without effect.
    _disposed = true;
    _timeoutTimer.reset();
    end(std::nullopt);
}

void CaptchaPageState::armTimeout() {
    _timeoutTimer.reset();
    const QPointer<CaptchaPageState> self(this);
    // Expiry shows a banner and leaves the dialog open. While a parameter is being checked it is
    // ignored.
    _timeoutTimer = _timers->start(kTimeout, false, [self] {
        if (!self || self->_disposed || self->_finished || self->_submittingParam) {
            return;
        }
        self->_isError = true;
        self->_message = QString::fromUtf8(kTimedOut);
        emit self->changed();
    });
}

void CaptchaPageState::end(std::optional<CaptchaDialogOutcome> outcome) {
    // The dialog ends once; the callback may destroy this object later, never now.
    Done done = std::exchange(_done, nullptr);
    if (done) {
        done(std::move(outcome));
    }
}

}  // namespace corvena::ui
