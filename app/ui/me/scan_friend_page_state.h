#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>

#include "core/base/capture_access.h"
#include "core/base/json_reader.h"
#include "core/links/link_origins.h"
#include "core/model/social_models.h"
#include "ui/kit/owned_task.h"
#include "ui/me/scan_dispatch.h"

namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui {

// The camera behind the viewfinder. start() throws DeviceMissingException
// when there is no camera, another failure when it cannot be opened.
class ScanCamera {
public:
    virtual ~ScanCamera() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void toggleTorch() = 0;
    virtual bool running() const = 0;
};

// What the scanner opens and where its codes come from.
struct ScanFriendServices {
    repository::SocialRepository* repository = nullptr;
    links::LinkOrigins origins;
    std::function<QCoro::Task<void>(QString userId)> openProfile;
    // A group id, or "@" and a handle.
    std::function<QCoro::Task<void>(QString group)> openGroupPreview;
    std::function<QCoro::Task<void>(QString token)> openInvitePreview;
    std::function<QCoro::Task<void>(QString packId)> showStickerPack;
    std::function<QCoro::Task<void>(model::FeedPost post)> openPost;
    // The file picker: a picked file's path, or nothing. None: the page's
    // own dialog (pickImageRequested, then pickedImage).
    std::function<QCoro::Task<std::optional<QString>>()> pickImage;
    std::function<QStringList(const QString& path)> decodePicture = decodeQrCodes;
    std::function<QString()> clipboardText;
    // None: the system's default camera through Qt Multimedia.
    std::unique_ptr<ScanCamera> camera;
};

// "扫一扫": reads the app's codes from the camera, a picture, the clipboard
// or the link field, and opens what they point to; approves or refuses a
// desktop sign-in for the signed-in account.
class ScanFriendPageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by its openers")
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool decoding READ decoding NOTIFY changed)
    Q_PROPERTY(bool cardShown READ cardShown NOTIFY changed)
    Q_PROPERTY(bool cardOffered READ cardOffered NOTIFY changed)
    Q_PROPERTY(bool cameraRunning READ cameraRunning NOTIFY changed)
    Q_PROPERTY(bool cameraFailed READ cameraFailed NOTIFY changed)
    Q_PROPERTY(QString cameraUnavailableText READ cameraUnavailableText NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString linkText READ linkText WRITE setLinkText NOTIFY changed)
    Q_PROPERTY(QVariantList choices READ choices NOTIFY choicesChanged)
    Q_PROPERTY(QString loginQuestion READ loginQuestion NOTIFY loginChanged)
    Q_PROPERTY(bool loginApproved READ loginApproved NOTIFY loginChanged)

public:
    static constexpr const char* kCameraFailed = "无法打开相机，请允许相机权限，或从相册识码/粘贴分享链接";
    static constexpr const char* kTorchFailed = "此设备暂时无法开启补光灯";
    static constexpr const char* kNotOurs = "请扫描 Corvena 的名片、群组、动态或电脑登录二维码";
    static constexpr const char* kNoCodeInPicture = "图片中没有可用的 Corvena 二维码，请选择清晰的完整二维码";
    static constexpr const char* kPictureFailed =
        "无法识别这张图片，请选择清晰的 JPG/PNG 图片（不超过 10 MB）";
    static constexpr const char* kOpenFailed = "扫码请求未完成，请刷新 Windows 二维码后重试";
    static constexpr const char* kSignInFirst = "请登录正式账号后再确认电脑登录";

    explicit ScanFriendPageState(ScanFriendServices services, QObject* parent = nullptr);
    ~ScanFriendPageState() override;

    QString title() const { return _card ? QStringLiteral("我的二维码") : QStringLiteral("扫一扫"); }
    bool busy() const { return _busy; }
    bool decoding() const { return _decoding; }
    bool cardShown() const { return _card; }
    bool cardOffered() const;
    bool cameraRunning() const { return _services.camera && _services.camera->running(); }
    bool cameraFailed() const { return _cameraFailed; }
    // The viewfinder's line while the camera is not there or does not start.
    QString cameraUnavailableText() const;
    QString error() const { return _error; }
    QString linkText() const { return _linkText; }
    void setLinkText(const QString& text);
    QVariantList choices() const;
    QString loginQuestion() const { return _loginQuestion; }
    bool loginApproved() const { return _loginApproved; }

    // The login description of a preview answer, one line per field.
    static QString loginDescription(const json::Json& preview);

    Q_INVOKABLE void start();
    Q_INVOKABLE void stop();
    Q_INVOKABLE void toggleTorch();
    Q_INVOKABLE void flipCard();
    // The camera's detections, in its order.
    Q_INVOKABLE void detected(const QStringList& codes);
    Q_INVOKABLE void fromGallery();
    Q_INVOKABLE void paste();
    // The field's "go" and its arrow.
    Q_INVOKABLE void submit();
    // The choice sheet's answer: a row, or -1 when it closed otherwise.
    Q_INVOKABLE void choose(int index);
    // The login question's answer: 1 yes, 0 no, -1 dismissed.
    Q_INVOKABLE void answerLogin(int answer);
    Q_INVOKABLE void dismissApproved();
    // The page's file dialog answered: a file, or an empty address when cancelled.
    Q_INVOKABLE void pickedImage(const QUrl& file);
    // A picture dropped on the viewfinder: read like a picked one.
    Q_INVOKABLE void dropImage(const QUrl& file);
    Q_INVOKABLE void close();

    // The dispatch of one text; completes when the opened page closed.
    OwnedTask<void> open(QString text);

signals:
    void changed();
    void choicesChanged();
    void loginChanged();
    void chosen(int index);
    void loginAnswered(int answer);
    void pickImageRequested();
    void imagePicked(const QString& path);
    void closeRequested();

private:
    OwnedTask<void> runGallery(std::optional<QString> dropped);
    OwnedTask<void> openTarget(ScanTarget target);
    OwnedTask<void> approveQrLogin(links::QrLoginPayload login);
    void setError(const QString& text);

    ScanFriendServices _services;
    QPointer<repository::SocialRepository> _repository;
    bool _busy = false;
    bool _decoding = false;
    bool _card = false;
    bool _cameraFailed = false;
    bool _cameraMissing = false;
    QString _error;
    QString _linkText;
    QStringList _choices;
    QString _loginQuestion;
    bool _loginApproved = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace corvena::ui
