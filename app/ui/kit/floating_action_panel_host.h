#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>
#include <memory>
#include <optional>

#include "ui/kit/floating_panel_layout.h"
#include "ui/kit/owned_task.h"

namespace corvena::ui {

class FloatingActionAnchor;

// One floating action panel from opening to its end: what it shows, where,
// and the value it ended with. It ends once: by `close` with the content's
// choice, or by `dismiss` (a tap beside the panel, Escape) with none.
class FloatingPanelRequest : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("opened through FloatingActionPanelHost")
    Q_PROPERTY(QUrl content READ content CONSTANT)
    Q_PROPERTY(QVariantMap properties READ properties CONSTANT)
    Q_PROPERTY(bool finished READ finished NOTIFY finishedChanged)

public:
    FloatingPanelRequest(QUrl content, QVariantMap properties, std::optional<QPointF> anchor, qreal width);

    QUrl content() const { return _content; }
    QVariantMap properties() const { return _properties; }
    // In window coordinates.
    std::optional<QPointF> anchor() const { return _anchor; }
    qreal width() const { return _width; }
    bool finished() const { return _finished; }
    // The content's value; none when dismissed or not finished.
    const std::optional<QVariant>& result() const { return _result; }

    // The content closes the panel with its choice.
    Q_INVOKABLE void close(const QVariant& value);
    // Ends the panel without a value.
    Q_INVOKABLE void dismiss();

    // The panel's rectangle in a layer of that size whose top left corner is
    // at `layerOrigin` in the window, for content of `contentHeight`.
    Q_INVOKABLE QRectF place(qreal layerWidth, qreal layerHeight, qreal contentHeight,
                             QPointF layerOrigin = {}, qreal keyboardInset = 0) const;

signals:
    void finishedChanged();

private:
    void finish(std::optional<QVariant> result);

    const QUrl _content;
    const QVariantMap _properties;
    const std::optional<QPointF> _anchor;
    const qreal _width;
    std::optional<QVariant> _result;
    bool _finished = false;
};

// The window's floating action panel: a short list of actions in a panel
// next to where the user just tapped, over a dimmed and blurred backdrop
// (FloatingActionPanelLayer.qml shows it).
//
// Controllers open it with the content's QML file and its properties:
//
//     const std::optional<QVariant> choice =
//         co_await panels.open(AppRoot::viewUrl("chats/ShareTargets.qml"), {{"chatId", id}});
//
// The content gets the open request as its `panel` property when it declares
// one (`property FloatingPanelRequest panel`) and ends it with
// `panel.close(value)`; a tap beside the panel or Escape ends it with none.
// Without an anchor the panel opens at the last tap when it was less than 3 s
// ago (else centred); `width` is narrowed to fit the window. One panel shows
// at a time: opening another dismisses the current one. The host's end
// dismisses an open panel, so a waiting caller always resumes.
class FloatingActionPanelHost : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the root view")
    // The latest panel; it stays after it finished, while the view lets it go.
    Q_PROPERTY(corvena::ui::FloatingPanelRequest* request READ request NOTIFY requestChanged)

public:
    static constexpr qreal kDefaultWidth = 336;

    // `anchor` (may be null) gives the last tap of the window.
    explicit FloatingActionPanelHost(const FloatingActionAnchor* anchor, QObject* parent = nullptr);
    ~FloatingActionPanelHost() override;

    FloatingPanelRequest* request() const { return _request.get(); }
    bool isOpen() const { return _request && !_request->finished(); }

    // Shows a panel; `anchor` is in window coordinates.
    std::shared_ptr<FloatingPanelRequest> show(const QUrl& content, QVariantMap properties = {},
                                               std::optional<QPointF> anchor = std::nullopt,
                                               qreal width = kDefaultWidth);
    // Shows a panel in the middle of the window, wherever the last tap was:
    // a dialog rather than a menu.
    std::shared_ptr<FloatingPanelRequest> showCentred(const QUrl& content, QVariantMap properties,
                                                      qreal width);
    // Shows a panel and completes with the value it closed with, or none
    // when it was dismissed.
    QCoro::Task<std::optional<QVariant>> open(const QUrl& content, QVariantMap properties = {},
                                              std::optional<QPointF> anchor = std::nullopt,
                                              qreal width = kDefaultWidth);
    // Waits for the end of a shown panel (at once when it ended).
    static QCoro::Task<std::optional<QVariant>> wait(std::shared_ptr<FloatingPanelRequest> request);

    // Ends the open panel, if any, without a value.
    Q_INVOKABLE void dismiss();

signals:
    void requestChanged();

private:
    QPointer<const FloatingActionAnchor> _anchor;
    std::shared_ptr<FloatingPanelRequest> _request;
};

}  // namespace corvena::ui
