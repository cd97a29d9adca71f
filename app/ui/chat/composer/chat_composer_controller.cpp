/*
 * Keeps the state of a message box in step with its text field and decides what the box offers and
 * when its text may go out. Changes in the field arrive through edited(), which stores text,
 * cursor, selection and composition and then refreshes the mention offers. Edits made here travel
 * the other way through apply(), which stores the result before telling the view. The offer of
 * everyone is worked out at once from text and cursor, while member rows arrive later from a
 * delayed search. Sending emits a request and leaves the text in place until the host replaces it.
 */
#include "ui/chat/composer/chat_composer_controller.h"

#include <QPointer>
#include <QVariantMap>

#include "core/base/text_length.h"
#include "ui/chat/composer/composer_text.h"

namespace corvena::ui {

ChatComposerController::ChatComposerController(Config config, std::shared_ptr<api::TimerSource> timers,
                                               VoiceInputController* voice, QObject* parent)
    : QObject(parent), _config(std::move(config)), _timers(std::move(timers)), _voice(voice) {
    if (_voice) {
        connect(_voice, &VoiceInputController::notice, this, &ChatComposerController::showNotice);
        // A switch in either direction closes the panel and drops the member rows, but focus is
        // asked for only on the way back to typing.
        connect(_voice, &VoiceInputController::voiceModeToggled, this, [this](bool voiceMode) {
            _panelOpen = false;
            _candidates.clear();
            emit panelChanged();
            emit mentionsChanged();
            if (!voiceMode) {
                ++_focusRequest;
                emit focusRequested();
            }
        });
        connect(_voice, &VoiceInputController::changed, this, &ChatComposerController::stateChanged);
    }
}

ChatComposerController::~ChatComposerController() = default;

// The unit decides how characters outside the basic plane count: U+1F600 is 1 in code points and 2
// in UTF-16 units.
int ChatComposerController::length() const {
    return static_cast<int>(_config.units == Units::utf16 ? text::utf16Units(_text)
                                                          : text::codePoints(_text));
}

// With the default limit of 4000, counterVisible() lets this show from 3600 on, since 3600 * 10
// equals 4000 * 9.
QString ChatComposerController::counterText() const {
    return QStringLiteral("%1 / %2").arg(length()).arg(_config.maxLength);
}

bool ChatComposerController::hasText() const {
    return !text::isBlank(_text);
}

bool ChatComposerController::voiceBlocksSend() const {
    return _voice && (_voice->voiceMode() || _voice->holding() || _voice->active());
}

// Over-long text turns this off, although send(true) still lets such text through so that the host
// can explain the refusal.
bool ChatComposerController::sendEnabled() const {
    return _enabled && _canSend && !_busy && !overLimit() && hasText();
}

QString ChatComposerController::hint() const {
    if (!_enabled) {
        return _disabledHint;
    }
    // Only the default text gains the key hint; one set by setHintText() is shown as it is.
    if (_config.hintText == u"写消息…") {
        return QStringLiteral("写消息…（Enter 发送，Shift+Enter 换行）");
    }
    return _config.hintText;
}

QVariantList ChatComposerController::candidates() const {
    QVariantList rows;
    for (const model::GroupMember& member : _candidates) {
        QVariantMap row;
        // The host's name for a member wins; without a name function, or when it answers with an
        // empty string, the row shows the display name.
        const QString shown = _memberName ? _memberName(member) : QString();
        row.insert(QStringLiteral("id"), member.id());
        row.insert(QStringLiteral("name"), shown.isEmpty() ? member.displayName() : shown);
        row.insert(QStringLiteral("handle"), member.handle());
        row.insert(QStringLiteral("avatarUrl"), member.avatarUrl().value_or(QString()));
        rows.append(row);
    }
    return rows;
}

QStringList ChatComposerController::emojis() const {
    return composer::emojiGrid();
}

void ChatComposerController::setEnabled(bool enabled) {
    if (enabled != _enabled) {
        _enabled = enabled;
        // Disabling withdraws the offers at once, and enabling can start a search if the cursor
        // already stands in a mention.
        updateMentions();
        emit stateChanged();
    }
}

void ChatComposerController::setCanSend(bool canSend) {
    if (canSend != _canSend) {
        _canSend = canSend;
        emit stateChanged();
    }
}

void ChatComposerController::setBusy(bool busy) {
    if (busy != _busy) {
        _busy = busy;
        emit stateChanged();
    }
}

void ChatComposerController::setDisabledHint(const QString& hint) {
    if (hint != _disabledHint) {
        _disabledHint = hint;
        emit stateChanged();
    }
}

void ChatComposerController::setHintText(const QString& hint) {
    if (hint != _config.hintText) {
        _config.hintText = hint;
        emit stateChanged();
    }
}

void ChatComposerController::setGroupChat(bool groupChat, bool canMentionAll) {
    if (groupChat != _groupChat || canMentionAll != _canMentionAll) {
        _groupChat = groupChat;
        _canMentionAll = canMentionAll;
        updateMentions();
        emit stateChanged();
    }
}

void ChatComposerController::setMemberSearch(MemberSearch search, MemberName name) {
    _memberSearch = std::move(search);
    _memberName = std::move(name);
}

// Emits no changed(), unlike the edits below, so a host that stores drafts on that signal does not
// write back the draft it has just loaded.
void ChatComposerController::setText(const QString& text) {
    apply(text, text.size());
}

void ChatComposerController::requestFocus() {
    if (!_enabled) {
        return;
    }
    closePanel();
    if (_voice) {
        _voice->leaveVoiceMode();
    }
    // The counter gives the focusRequest property a new value even when the field was asked to
    // take focus before.
    ++_focusRequest;
    emit focusRequested();
}

void ChatComposerController::edited(const QString& text, int cursor, int selectionStart, int selectionEnd,
                                    bool composing) {
    const bool textMoved = text != _text;
    _text = text;
    _cursor = cursor;
    _selectionStart = selectionStart;
    _selectionEnd = selectionEnd;
    _composing = composing;
    // Runs for plain cursor moves and composition changes too, because the offers depend on both
    // and not just on the text.
    updateMentions();
    if (textMoved) {
        emit textChanged();
        emit stateChanged();
        emit changed(_text);
    }
}

void ChatComposerController::fieldChanged(QObject* field) {
    if (field == nullptr) {
        return;
    }
    edited(field->property("text").toString(), field->property("cursorPosition").toInt(),
           field->property("selectionStart").toInt(), field->property("selectionEnd").toInt(),
           !field->property("preeditText").toString().isEmpty());
}

// Answers true even if send() refuses, so Enter in a blank box adds no line break. While a list is
// offered or a composition runs, the key is left to the view.
bool ChatComposerController::enterPressed(bool shift, bool alt) {
    if (shift || alt || _composing || !_candidates.isEmpty() || _mentionAll) {
        return false;
    }
    send(false);
    return true;
}

bool ChatComposerController::send(bool shortcut) {
    if (!_enabled || voiceBlocksSend() || !_canSend || _busy || !hasText()) {
        return false;
    }
    // The shortcut lets the page say how far over the limit the text is.
    if (overLimit() && !shortcut) {
        return false;
    }
    if (_composing) {
        // A directly connected view can report the finished composition through edited() before
        // this emit returns, so _text has to be read after it.
        emit commitComposition();
        _composing = false;
    }
    emit sendRequested(text::trimmed(_text));
    return true;
}

// Shared end of the edits made here: collapses the selection to the cursor and ends the
// composition. changed() is left to the callers, since setText() must stay silent.
void ChatComposerController::apply(const QString& text, qsizetype cursor) {
    _selectionStart = _selectionEnd = _cursor = cursor;
    _composing = false;
    const bool moved = text != _text;
    // Stored before applyEdit, so that an edited() call coming back from the field finds the same
    // text and does not announce a second change.
    _text = text;
    emit applyEdit(_text, static_cast<int>(cursor));
    updateMentions();
    if (moved) {
        emit textChanged();
        emit stateChanged();
    }
}

void ChatComposerController::insertEmoji(const QString& emoji) {
    if (!_enabled || _busy) {
        return;
    }
    // A selection that no longer fits the text falls back to appending. With "hello", the range 2
    // to 5 replaces "llo", while a range ending at 9 puts the emoji after the "o".
    const bool valid =
        _selectionStart >= 0 && _selectionEnd >= _selectionStart && _selectionEnd <= _text.size();
    const qsizetype from = valid ? _selectionStart : _text.size();
    const qsizetype to = valid ? _selectionEnd : _text.size();
    const composer::Edit edit = composer::replaceRange(_text, from, to, emoji);
    apply(edit.text, edit.cursor);
    emit changed(_text);
}

void ChatComposerController::insertSenderMention(const QString& handle) {
    if (!_enabled || _busy || handle.isEmpty()) {
        return;
    }
    const bool valid =
        _selectionStart >= 0 && _selectionEnd >= _selectionStart && _selectionEnd <= _text.size();
    const qsizetype from = valid ? _selectionStart : _text.size();
    const qsizetype to = valid ? _selectionEnd : _text.size();
    QString insertion = QStringLiteral("@") + handle + u' ';
    // With "hi", the caret at 2 and the handle "bob", this gives "hi @bob ".
    if (from > 0 && !_text.at(from - 1).isSpace()) {
        insertion.prepend(u' ');
    }
    const composer::Edit edit = composer::replaceRange(_text, from, to, insertion);
    apply(edit.text, edit.cursor);
    emit changed(_text);
    requestFocus();
}

void ChatComposerController::restoreText(const QString& text) {
    if (!_enabled) {
        return;
    }
    apply(text, text.size());
    // Announced, unlike in setText(), so that the host keeps the restored text as the draft.
    emit changed(_text);
    requestFocus();
}

// Looks the mention up again at the current cursor. For "hi @bo" with the cursor at 6, the range 3
// to 6 is replaced and the result is "hi @bob ".
void ChatComposerController::chooseMember(int index) {
    const auto mention = composer::memberMentionAt(_text, _cursor);
    if (index < 0 || index >= _candidates.size() || !mention) {
        return;
    }
    const QString insertion = QStringLiteral("@") + _candidates.at(index).handle() + u' ';
    const composer::Edit edit = composer::replaceRange(_text, mention->start, _cursor, insertion);
    apply(edit.text, edit.cursor);
    emit changed(_text);
    ++_focusRequest;
    emit focusRequested();
}

void ChatComposerController::chooseMentionAll() {
    const auto mention = composer::mentionAllAt(_text, _cursor);
    if (!_canMentionAll || !mention) {
        return;
    }
    const composer::Edit edit =
        composer::replaceRange(_text, mention->start, _cursor, QStringLiteral("@全体成员 "));
    // The inserted text is 6 UTF-16 units long: the sign, four characters and the space. A mention
    // starting at 3 leaves the caret at 9.
    apply(edit.text, mention->start + 6);
    emit changed(_text);
    ++_focusRequest;
    emit focusRequested();
}

// Rebuilds the offers from the current state. Dropping the timer stops a search still waiting, and
// the new generation makes the result of one already running stale.
void ChatComposerController::updateMentions() {
    _searchTimer.reset();
    ++_searchGeneration;
    const bool hadCandidates = !_candidates.isEmpty();
    const bool hadMentionAll = _mentionAll;
    _candidates.clear();
    // An offer needs a bare caret inside the text; a selected range or an out-of-range cursor
    // gives none.
    const bool cursorOk = _selectionStart == _selectionEnd && _cursor >= 0 && _cursor <= _text.size();
    const bool typing = _enabled && cursorOk && !_composing;
    _mentionAll =
        typing && (_groupChat || _canMentionAll) && composer::mentionAllAt(_text, _cursor).has_value();
    const auto member = typing ? composer::memberMentionAt(_text, _cursor) : std::nullopt;
    if (member && _memberSearch) {
        const int generation = _searchGeneration;
        const QString query = member->word.toLower();
        // Each further edit restarts the 180 ms wait, so quick typing leads to one search for the
        // last word.
        _searchTimer = _timers->start(kMemberSearchDelay, false,
                                      [this, query, generation] { runMemberSearch(query, generation); });
    }
    if (hadCandidates || hadMentionAll != _mentionAll) {
        emit mentionsChanged();
    }
}

void ChatComposerController::runMemberSearch(QString query, int generation) {
    _searchTimer.reset();
    // Captures nothing and takes its values as parameters: those are copied into the coroutine
    // frame, whereas captures would vanish with the lambda when this method returns.
    auto search = [](QPointer<ChatComposerController> self, MemberSearch find, QString query,
                     int generation) -> QCoro::Task<void> {
        QList<model::GroupMember> found;
        try {
            found = co_await find(query);
        } catch (const std::exception&) {
            // A failed search offers nobody and says nothing.
            co_return;
        }
        // The controller may be gone, or an edit may have come in, while the search ran; its rows
        // would then belong to an older word.
        if (!self || self->_searchGeneration != generation) {
            co_return;
        }
        self->_candidates = found.mid(0, kMaxCandidates);
        emit self->mentionsChanged();
    };
    QCoro::connect(search(this, _memberSearch, std::move(query), generation), this, [] {});
}

void ChatComposerController::togglePanel() {
    if (!_enabled || _busy) {
        return;
    }
    _panelOpen = !_panelOpen;
    emit panelChanged();
    // Closing by toggle hands the focus back to the field; closePanel() leaves that to its caller.
    if (!_panelOpen) {
        ++_focusRequest;
        emit focusRequested();
    }
}

void ChatComposerController::closePanel() {
    if (_panelOpen) {
        _panelOpen = false;
        emit panelChanged();
    }
}

void ChatComposerController::setStickerMode(bool stickers) {
    if (stickers != _stickerMode) {
        _stickerMode = stickers;
        emit panelChanged();
    }
}

void ChatComposerController::clearNotice() {
    showNotice(QString());
}

void ChatComposerController::showNotice(const QString& text) {
    _notice = text;
    // Rises even for the same text, so a repeated notice can be told from the one before it.
    ++_noticeSerial;
    emit noticeChanged();
}

}  // namespace corvena::ui
