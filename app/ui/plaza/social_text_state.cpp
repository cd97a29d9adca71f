/*
 * Keeps the markup of a social text up to date and resolves taps on its links; a second class
 * folds long post texts. Each changed input triggers `rebuild`, which parses the text, makes the
 * spans and renders them. A tap runs from `activate` through `activateSpan` to `lookUp`, which may
 * ask the repository and then emits a signal naming what to open. The folding class measures its
 * text with `textLineCount` and has its own inputs.
 */
#include "ui/plaza/social_text_state.h"

#include <QTextLayout>
#include <algorithm>

#include "core/base/text_length.h"
#include "ui/kit/quiet_task.h"

namespace corvena::ui {

using links::SocialLinkKind;

SocialTextState::SocialTextState(QObject* parent) : QObject(parent) {}

void SocialTextState::setText(const QString& text) {
    if (_text != text) {
        _text = text;
        emit inputChanged();
        rebuild();
    }
}

void SocialTextState::setRepository(repository::SocialRepository* repository) {
    if (_repository != repository) {
        _repository = repository;
        emit inputChanged();
        rebuild();
    }
}

void SocialTextState::setPublicWebOrigin(const QString& origin) {
    // Testing `_parser` lets a first call with an empty origin through, although the origin itself
    // has not changed.
    if (_origin != origin || !_parser) {
        _origin = origin;
        _parser = std::make_unique<links::SocialTextParser>(links::LinkOrigins{.publicWebOrigin = origin});
        emit inputChanged();
        rebuild();
    }
}

void SocialTextState::setHighlight(bool highlight) {
    if (_highlight != highlight) {
        _highlight = highlight;
        emit inputChanged();
        rebuild();
    }
}

void SocialTextState::setHighlightColor(const QColor& colour) {
    if (_highlightColor != colour) {
        _highlightColor = colour;
        emit inputChanged();
        // The colour is written into the markup, so a new one needs a new rendering.
        rebuild();
    }
}

void SocialTextState::rebuild() {
    if (!_parser) {
        // Other inputs may be set before the origin; the parser is then made with the origin as it
        // stands.
        _parser = std::make_unique<links::SocialTextParser>(links::LinkOrigins{.publicWebOrigin = _origin});
    }
    SocialTextContext context{.highlight = _highlight};
    // Without a usable repository the context keeps `links` off and has no own handle, so web
    // addresses and topics remain links while other parts turn plain.
    if (_repository && !_repository->isDisposed()) {
        context.links = _repository->supportsPublicProfiles();
        context.ownHandle = _repository->accountHandle();
    }
    _spans = socialTextSpans(*_parser->parse(_text), context);
    _markup = socialTextMarkup(_spans, _highlightColor);
    _hasHighlight =
        std::any_of(_spans.begin(), _spans.end(), [](const auto& span) { return span.highlighted; });
    emit markupChanged();
}

void SocialTextState::setBusy(bool busy) {
    if (_busy != busy) {
        _busy = busy;
        emit busyChanged();
    }
}

// Tells whether an answer still matters: the repository must be alive, not disposed and still the
// one set here. It is asked before a lookup and again after each wait, because the account may
// change in between.
bool SocialTextState::current(const QPointer<repository::SocialRepository>& repository) const {
    return repository && _repository == repository && !repository->isDisposed();
}

void SocialTextState::activate(const QString& href) {
    std::optional<SocialTextSpan> span = spanFromHref(href);
    if (!span) {
        return;
    }
    // Only links this text drew can be tapped.
    const auto drawn = std::find_if(_spans.begin(), _spans.end(), [&](const SocialTextSpan& shown) {
        return shown.kind == span->kind && shown.target == span->target;
    });
    if (drawn == _spans.end()) {
        return;
    }
    // Passes on the drawn span, not the one read from the address, because only the drawn one has
    // the text. It is taken by value, so a rebuild during the lookup does not disturb it.
    detachQuietly(this, activateSpan(*drawn), "social text tap");
}

OwnedTask<void> SocialTextState::activateSpan(SocialTextSpan span) {
    // One lookup at a time: taps made while busy are dropped.
    if (_busy || !span.kind) {
        co_return;
    }
    if (span.kind == SocialLinkKind::mention && isBroadcastMention(span.target)) {
        co_return;
    }
    // Handled ahead of the repository check, as a web address needs no repository. Without a
    // target the shown text serves as the address.
    if (span.kind == SocialLinkKind::external) {
        emit confirmExternalLink(span.target.isEmpty() ? span.text : span.target);
        co_return;
    }
    const QPointer<repository::SocialRepository> repository = _repository;
    if (!current(repository)) {
        co_return;
    }
    const QPointer<SocialTextState> self(this);
    setBusy(true);
    try {
        auto lookup = lookUp(span, repository);
        co_await lookup;
    } catch (const std::exception&) {
        // A failure that arrives after the repository was replaced is dropped without a notice.
        if (self && current(repository)) {
            emit notice(QString::fromUtf8(kOpenFailed));
        }
    }
    // Reached after success and after a caught failure alike, so later taps are accepted again.
    if (self) {
        setBusy(false);
    }
}

OwnedTask<void> SocialTextState::lookUp(SocialTextSpan span,
                                        QPointer<repository::SocialRepository> repository) {
    const QPointer<SocialTextState> self(this);
    // `activateSpan` has checked that the kind is set and the repository is current, so both are
    // used here without a test until the first wait.
    switch (*span.kind) {
        case SocialLinkKind::hashtag:
            if (repository->supportsServerFeed() && !span.target.isEmpty()) {
                emit openTopic(span.target);
            }
            co_return;
        case SocialLinkKind::securityDevices:
            if (!repository->isLocalMode()) {
                emit openSecurityDevices();
            }
            co_return;
        case SocialLinkKind::sticker:
            emit openStickerPack(span.target);
            co_return;
        case SocialLinkKind::groupInvite:
            emit openGroupInvite(span.target, _openMemberDirectly);
            co_return;
        case SocialLinkKind::group: {
            auto loading = repository->previewGroup(span.target);
            const model::GroupSummary group = co_await loading;
            // The wait may have outlived this object or the account, so both are checked before a
            // member is read or a signal sent.
            if (!self || !current(repository)) {
                co_return;
            }
            if (_openMemberDirectly && group.isMember()) {
                emit openGroupChat(group.id());
            } else {
                emit openGroupPreview(group.id());
            }
            co_return;
        }
        case SocialLinkKind::post: {
            auto loading = repository->fetchPost(span.target);
            const model::FeedPost post = co_await loading;
            if (self && current(repository)) {
                emit openPost(post.id());
            }
            co_return;
        }
        // Mentions and users leave the switch for the handle lookup below. External links were
        // answered in `activateSpan` and are listed to complete the switch.
        case SocialLinkKind::mention:
        case SocialLinkKind::user:
        case SocialLinkKind::external:
            break;
    }
    // Handles of one or two visible characters skip the user lookup: "ab" goes straight to the
    // groups, "abc" is tried as a user first.
    if (text::graphemeClusters(span.target) >= 3) {
        auto resolving = repository->resolveHandle(span.target);
        const std::optional<model::DirectoryUser> user = co_await resolving;
        if (!self || !current(repository)) {
            co_return;
        }
        if (user) {
            emit openUserPreview(user->id(), user->handle());
            co_return;
        }
    }
    // No user has the handle, so it is tried as a group's. If this throws, `activateSpan` shows
    // the notice.
    auto finding = repository->groupByHandle(span.target);
    const model::GroupSummary group = co_await finding;
    if (self && current(repository)) {
        emit openGroupPreview(group.id());
    }
}

int textLineCount(const QString& text, const QFont& font, qreal width, int limit) {
    // Nothing to lay out, or no width known yet: 0 lines, so such a text does not count as too
    // long.
    if (text.isEmpty() || width <= 0) {
        return 0;
    }
    QString laidOut = text;
    // `QTextLayout` does not break lines at "\n", but it does at the line separator.
    laidOut.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(laidOut, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    // Counts to one past the limit and stops: with a limit of 6, a text of 200 lines returns 7.
    // That is enough to know it is too long and spares laying out the rest.
    while (lines <= limit) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        // The width decides how much text this line takes, so it must be set before the next line
        // is created.
        line.setLineWidth(width);
        ++lines;
    }
    layout.endLayout();
    return lines;
}

bool textExceedsLines(const QString& text, const QFont& font, qreal width, int maxLines) {
    return textLineCount(text, font, width, maxLines) > maxLines;
}

void CollapsiblePostTextState::setText(const QString& text) {
    if (_text == text) {
        return;
    }
    _text = text;
    // A new text starts folded, while a new font or width keeps the reader's choice.
    _expanded = false;
    measure();
}

void CollapsiblePostTextState::setFont(const QFont& font) {
    if (_font != font) {
        _font = font;
        measure();
    }
}

void CollapsiblePostTextState::setAvailableWidth(qreal width) {
    if (_width != width) {
        _width = width;
        measure();
    }
}

void CollapsiblePostTextState::measure() {
    // Uses the default limit, which must be at least `kFoldedLines`; with a lower one the count
    // would stop before it could exceed the fold.
    _lines = textLineCount(_text, _font, _width);
    _exceeds = _lines > kFoldedLines;
    emit changed();
}

QString CollapsiblePostTextState::toggleLabel() const {
    // Names what the next tap does, not the present state.
    return _expanded ? QStringLiteral("收起") : QStringLiteral("展开全文");
}

QString CollapsiblePostTextState::toggleIcon() const {
    return _expanded ? QStringLiteral("keyboard_arrow_up") : QStringLiteral("keyboard_arrow_down");
}

void CollapsiblePostTextState::toggle() {
    // No new measuring: the line count is that of the whole text, folded or not.
    _expanded = !_expanded;
    emit changed();
}

}  // namespace corvena::ui
