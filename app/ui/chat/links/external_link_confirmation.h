#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>

namespace corvena::ui {

// The warning before a web address outside the service opens in the system
// browser. `ask` shows it for a link text that is a web address (nothing
// happens for any other text); "继续打开" opens the address as it was
// understood ("https://" put before a bare domain), "取消" opens nothing. An
// opener that fails, or finds no browser, leaves the notice
// "暂时无法打开网站，请检查是否安装浏览器".
class ExternalLinkConfirmation : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool open READ isOpen NOTIFY changed)
    Q_PROPERTY(QString host READ host NOTIFY changed)
    Q_PROPERTY(QString address READ address NOTIFY changed)

public:
    static constexpr const char* kWarning =
        "此网站由第三方提供，Corvena 无法保证其安全性。请谨慎提供个人信息或进行付款。是否继续打开？";
    static constexpr const char* kOpenFailed = "暂时无法打开网站，请检查是否安装浏览器";

    // Opens the address; false when nothing could open it.
    using Opener = std::function<bool(const QUrl&)>;

    explicit ExternalLinkConfirmation(QObject* parent = nullptr);

    void setOpener(Opener opener) { _opener = std::move(opener); }

    bool isOpen() const { return _url.isValid(); }
    QString host() const { return _url.host(); }
    QString address() const { return _url.toString(); }

    // Shows the warning for the link text; false when it is no web address.
    Q_INVOKABLE bool ask(const QString& linkText);
    // The dialog's answer.
    Q_INVOKABLE void answer(bool proceed);

signals:
    void changed();
    void notice(const QString& text);

private:
    QUrl _url;
    Opener _opener;
};

// The height a link preview dialog may take: the screen less the safe areas
// above and below, the on-screen keyboard and 48, never below 0.
qreal linkPreviewDialogHeight(qreal screenHeight, qreal topInset, qreal bottomInset, qreal keyboard);

}  // namespace corvena::ui
