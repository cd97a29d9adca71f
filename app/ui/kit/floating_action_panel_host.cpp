/*
 * Carries one floating panel at a time from opening to its result. Showing a panel ends the
 * current request, puts a new one in its place and announces it to the view. Both ways of ending
 * go through finish, whose signal resumes whoever waits. The request is shared between the host
 * and its callers, so its result can still be read after the host has moved on.
 */
#include "ui/kit/floating_action_panel_host.h"

#include <qcoro/qcorosignal.h>

#include <QQmlEngine>

#include "ui/kit/floating_action_anchor.h"

namespace corvena::ui {

FloatingPanelRequest::FloatingPanelRequest(QUrl content, QVariantMap properties,
                                           std::optional<QPointF> anchor, qreal width)
    : _content(std::move(content)), _properties(std::move(properties)), _anchor(anchor), _width(width) {
    // The views only borrow it; its owners are the host and the waiting caller.
    QQmlEngine::setObjectOwnership(this, QQmlEngine::CppOwnership);
}

void FloatingPanelRequest::close(const QVariant& value) {
    finish(value);
}

void FloatingPanelRequest::dismiss() {
    finish(std::nullopt);
}

void FloatingPanelRequest::finish(std::optional<QVariant> result) {
    // The first ending wins: a dismiss that follows a close leaves the chosen value in place.
    if (_finished) {
        return;
    }
    // Flag and result are set before the signal, because a waiter resumed by it reads the result.
    _finished = true;
    _result = std::move(result);
    emit finishedChanged();
}

QRectF FloatingPanelRequest::place(qreal layerWidth, qreal layerHeight, qreal contentHeight,
                                   QPointF layerOrigin, qreal keyboardInset) const {
    FloatingPanelLayout layout;
    // Taps are recorded in window coordinates; the layer may lie lower (below
    // the title bar).
    if (_anchor) {
        // With the layer 32 below the window's top, a tap at y 100 becomes 68 in the layer.
        layout.anchor = *_anchor - layerOrigin;
    }
    layout.width = _width;
    layout.margin = FloatingPanelLayout::margins({}, keyboardInset);
    return layout.place(QSizeF(layerWidth, layerHeight), contentHeight);
}

FloatingActionPanelHost::FloatingActionPanelHost(const FloatingActionAnchor* anchor, QObject* parent)
    : QObject(parent), _anchor(anchor) {}

FloatingActionPanelHost::~FloatingActionPanelHost() {
    // Ends an open request so that its waiter resumes with none instead of waiting for good.
    dismiss();
}

std::shared_ptr<FloatingPanelRequest> FloatingActionPanelHost::show(const QUrl& content,
                                                                    QVariantMap properties,
                                                                    std::optional<QPointF> anchor,
                                                                    qreal width) {
    // The old request must finish before it is replaced, since the host's dismiss reaches only the
    // one held.
    dismiss();
    if (!anchor && _anchor) {
        // A given anchor takes precedence; with no recent tap this stays empty and the panel is
        // centred.
        anchor = _anchor->recent();
    }
    _request = std::make_shared<FloatingPanelRequest>(content, std::move(properties), anchor, width);
    emit requestChanged();
    return _request;
}

std::shared_ptr<FloatingPanelRequest> FloatingActionPanelHost::showCentred(const QUrl& content,
                                                                           QVariantMap properties,
                                                                           qreal width) {
    dismiss();
    _request = std::make_shared<FloatingPanelRequest>(content, std::move(properties), std::nullopt, width);
    emit requestChanged();
    return _request;
}

QCoro::Task<std::optional<QVariant>> FloatingActionPanelHost::open(const QUrl& content,
                                                                   QVariantMap properties,
                                                                   std::optional<QPointF> anchor,
                                                                   qreal width) {
    // The panel is shown at once; the wait holds its own shared pointer, so it does not need the
    // host to outlive it.
    return wait(show(content, std::move(properties), anchor, width));
}

// A static wait on the request, not a screen object: the request always finishes (dismiss ends it).
QCoro::Task<std::optional<QVariant>> FloatingActionPanelHost::wait(
    std::shared_ptr<FloatingPanelRequest> request) {
    // A finished request does not signal again, so awaiting one here would never resume.
    if (!request->finished()) {
        co_await qCoro(request.get(), &FloatingPanelRequest::finishedChanged);
    }
    co_return request->result();
}

void FloatingActionPanelHost::dismiss() {
    if (_request) {
        _request->dismiss();
    }
}

}  // namespace corvena::ui
