/*
 * Holds what the post views of one window share and turns their requests into calls on the step
 * functions it was given. Missing parts are tolerated: an absent scope, toast or page step makes
 * the request end quietly. A link goes from id to address in `postLinkOrNotice`, while `copyLink`
 * hands text to `copySocialLink` together with a writer and a way to report.
 */
#include "ui/plaza/post_services.h"

#include <QClipboard>
#include <QGuiApplication>

#include "core/base/errors.h"
#include "core/repository/social_scope.h"
#include "ui/kit/app_notice.h"
#include "ui/profile/copy_social_link.h"
#include "ui/shell/app_shell_state.h"

namespace corvena::ui {

PostActionServices::PostActionServices(repository::SocialScope* scope, AppNotice* notices,
                                       links::SocialLinks links, std::shared_ptr<const Clock> clock,
                                       PostActionSteps steps, QObject* parent)
    : QObject(parent),
      _scope(scope),
      _notices(notices),
      _links(std::move(links)),
      _clock(clock ? std::move(clock) : Clock::system()),
      _steps(std::move(steps)) {
    // The clipboard is the one step with a built-in default; the others stay empty and their
    // callers test them before the call.
    if (!_steps.setClipboardText) {
        _steps.setClipboardText = [](const QString& text) {
            QClipboard* clipboard = qGuiApp ? QGuiApplication::clipboard() : nullptr;
            // `qGuiApp` is null without a GUI application, and throwing lets the caller see the
            // failed write.
            if (clipboard == nullptr) {
                throw PlatformException("no_clipboard", "no clipboard");
            }
            clipboard->setText(text);
        };
    }
}

PostActionServices::~PostActionServices() = default;

repository::SocialRepository* PostActionServices::repository() const {
    return repository::SocialScope::maybeRead(_scope);
}

AppShellState* PostActionServices::shell() const {
    return _shell.data();
}

void PostActionServices::setShell(AppShellState* shell) {
    if (shell != _shell) {
        _shell = shell;
        emit shellChanged();
    }
}

void PostActionServices::notice(const QString& text) const {
    if (_notices) {
        _notices->show(text);
    }
}

std::optional<QString> PostActionServices::postLinkOrNotice(const QString& postId) const {
    try {
        return _links.postLink(postId);
    } catch (const std::exception&) {
        notice(QString::fromUtf8(kLinkCopyFailed));
        return std::nullopt;
    }
}

void PostActionServices::copyLink(const QString& text) const {
    const auto writer = [this](const QString& link) {
        // `steps()` gives out a mutable reference, so the default set in the constructor may have
        // been cleared since.
        if (!_steps.setClipboardText) {
            return false;
        }
        _steps.setClipboardText(link);
        return true;
    };
    copySocialLink(this, text, writer, [this](const QString& message) { notice(message); });
}

void PostActionServices::openBookmarks() {
    if (_steps.openBookmarks) {
        // Nothing waits for the page to close, hence the empty callback.
        QCoro::connect(_steps.openBookmarks(), this, [] {});
    }
}

void PostActionServices::openTopic(const QString& tag) {
    if (_steps.openTopicPage) {
        QCoro::connect(_steps.openTopicPage(tag), this, [] {});
    }
}

std::optional<qreal> PostActionServices::scrollOffset(const QString& key) const {
    const auto found = _offsets.find(key);
    // A key that was not kept gives none, which differs from a kept offset of 0.
    return found == _offsets.end() ? std::nullopt : std::optional<qreal>(found->second);
}

void PostActionServices::keepScrollOffset(const QString& key, qreal offset) {
    _offsets[key] = offset;
}

}  // namespace corvena::ui
