#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <functional>
#include <memory>

#include "core/api/timer_source.h"
#include "core/model/group_models.h"
#include "ui/chat/composer/voice_input_controller.h"

namespace corvena::ui {

// The rules of the input bar at the foot of a conversation (and, with a
// 300 UTF-16 unit limit, of a comment box): the length counter, when Enter
// sends, mentions of members and of everyone, the emoji panel and the
// notice line. The view reports every edit (`edited`) and applies the edits
// the controller makes (`applyEdit`); the host sends on `sendRequested` and
// clears the text once it is stored.
class ChatComposerController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the composer region")
    Q_PROPERTY(QString text READ text NOTIFY textChanged)
    Q_PROPERTY(int maxLength READ maxLength CONSTANT)
    Q_PROPERTY(int length READ length NOTIFY textChanged)
    Q_PROPERTY(bool counterVisible READ counterVisible NOTIFY textChanged)
    Q_PROPERTY(QString counterText READ counterText NOTIFY textChanged)
    Q_PROPERTY(bool overLimit READ overLimit NOTIFY textChanged)
    Q_PROPERTY(bool hasText READ hasText NOTIFY textChanged)
    Q_PROPERTY(bool sendEnabled READ sendEnabled NOTIFY stateChanged)
    Q_PROPERTY(bool showAttach READ showAttach CONSTANT)
    Q_PROPERTY(bool enabled READ enabled NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(QString hint READ hint NOTIFY stateChanged)
    Q_PROPERTY(QString sendLabel READ sendLabel CONSTANT)
    Q_PROPERTY(QVariantList candidates READ candidates NOTIFY mentionsChanged)
    Q_PROPERTY(bool mentionAllOffered READ mentionAllOffered NOTIFY mentionsChanged)
    Q_PROPERTY(bool canMentionAll READ canMentionAll NOTIFY stateChanged)
    Q_PROPERTY(bool panelOpen READ panelOpen NOTIFY panelChanged)
    Q_PROPERTY(bool stickerMode READ stickerMode NOTIFY panelChanged)
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)
    Q_PROPERTY(int noticeSerial READ noticeSerial NOTIFY noticeChanged)
    Q_PROPERTY(QStringList emojis READ emojis CONSTANT)
    Q_PROPERTY(corvena::ui::VoiceInputController* voice READ voice CONSTANT)
    Q_PROPERTY(bool hasVoice READ hasVoice CONSTANT)
    Q_PROPERTY(int focusRequest READ focusRequest NOTIFY focusRequested)

public:
    // How a configuration counts its limit.
    enum class Units { codePoints, utf16 };
    using MemberSearch = std::function<QCoro::Task<QList<model::GroupMember>>(QString query)>;
    using MemberName = std::function<QString(const model::GroupMember&)>;

    static constexpr std::chrono::milliseconds kMemberSearchDelay{180};
    static constexpr int kMaxCandidates = 6;

    struct Config {
        int maxLength = 4000;
        Units units = Units::codePoints;
        bool showAttach = true;
        QString hintText = QStringLiteral("写消息…");
        QString sendLabel = QStringLiteral("发送");
    };

    ChatComposerController(Config config, std::shared_ptr<api::TimerSource> timers,
                           VoiceInputController* voice, QObject* parent = nullptr);
    ~ChatComposerController() override;

    QString text() const { return _text; }
    int maxLength() const { return _config.maxLength; }
    int length() const;
    bool counterVisible() const { return length() * 10 >= _config.maxLength * 9; }
    QString counterText() const;
    bool overLimit() const { return length() > _config.maxLength; }
    bool hasText() const;
    bool sendEnabled() const;
    bool showAttach() const { return _config.showAttach; }
    bool enabled() const { return _enabled; }
    bool busy() const { return _busy; }
    QString hint() const;
    QString sendLabel() const { return _config.sendLabel; }
    QVariantList candidates() const;
    bool mentionAllOffered() const { return _mentionAll; }
    bool canMentionAll() const { return _canMentionAll; }
    bool panelOpen() const { return _panelOpen; }
    bool stickerMode() const { return _stickerMode; }
    QString notice() const { return _notice; }
    int noticeSerial() const { return _noticeSerial; }
    QStringList emojis() const;
    VoiceInputController* voice() const { return _voice; }
    bool hasVoice() const { return _voice != nullptr; }
    int focusRequest() const { return _focusRequest; }

    // What the host decides.
    void setEnabled(bool enabled);
    void setCanSend(bool canSend);
    void setBusy(bool busy);
    void setDisabledHint(const QString& hint);
    // The hint of the enabled box (a comment box names the comment it answers).
    void setHintText(const QString& hint);
    void setGroupChat(bool groupChat, bool canMentionAll);
    void setMemberSearch(MemberSearch search, MemberName name);
    // Replaces the text (a loaded draft, a cleared composer).
    void setText(const QString& text);
    // Closes the panel and voice mode and focuses the field.
    void requestFocus();

    // The field's state after every change of text, cursor or composition.
    Q_INVOKABLE void edited(const QString& text, int cursor, int selectionStart, int selectionEnd,
                            bool composing);
    // The same, read from the text field itself (its text, cursor,
    // selection and preedit), so that the view copies no text through script.
    Q_INVOKABLE void fieldChanged(QObject* field);
    // Enter or numpad Enter. Answers whether the key is taken (no line break).
    Q_INVOKABLE bool enterPressed(bool shift, bool alt);
    // The send button; Ctrl+Enter passes `shortcut` and also sends while a
    // list is offered or a composition runs (which it ends).
    Q_INVOKABLE bool send(bool shortcut = false);
    Q_INVOKABLE void insertEmoji(const QString& emoji);
    // "@handle " over the selection (or at the end), with a space before it
    // unless it starts the text or follows white space; then the focus.
    Q_INVOKABLE void insertSenderMention(const QString& handle);
    // The whole text replaced (a re-edited recalled message), caret at its end.
    Q_INVOKABLE void restoreText(const QString& text);
    Q_INVOKABLE void chooseMember(int index);
    Q_INVOKABLE void chooseMentionAll();
    Q_INVOKABLE void togglePanel();
    Q_INVOKABLE void closePanel();
    Q_INVOKABLE void setStickerMode(bool stickers);
    Q_INVOKABLE void clearNotice();
    Q_INVOKABLE void showNotice(const QString& text);

signals:
    void textChanged();
    void stateChanged();
    void mentionsChanged();
    void panelChanged();
    void noticeChanged();
    void focusRequested();
    // The view puts this text and cursor into the field.
    void applyEdit(const QString& text, int cursor);
    // Every edit, the composer's own included (the host keeps the draft).
    void changed(const QString& text);
    // The trimmed text may go out.
    void sendRequested(const QString& text);
    // The view ends an unfinished input-method composition.
    void commitComposition();

private:
    void updateMentions();
    void runMemberSearch(QString query, int generation);
    void apply(const QString& text, qsizetype cursor);
    bool voiceBlocksSend() const;

    Config _config;
    std::shared_ptr<api::TimerSource> _timers;
    VoiceInputController* _voice;
    MemberSearch _memberSearch;
    MemberName _memberName;
    std::unique_ptr<api::TimerHandle> _searchTimer;
    int _searchGeneration = 0;
    QList<model::GroupMember> _candidates;
    bool _mentionAll = false;
    QString _text;
    qsizetype _cursor = 0;
    qsizetype _selectionStart = 0;
    qsizetype _selectionEnd = 0;
    bool _composing = false;
    bool _enabled = false;
    bool _canSend = true;
    bool _busy = false;
    bool _groupChat = false;
    bool _canMentionAll = false;
    QString _disabledHint;
    bool _panelOpen = false;
    bool _stickerMode = true;  // the panel opens on the stickers
    QString _notice;
    int _noticeSerial = 0;
    int _focusRequest = 0;
};

}  // namespace corvena::ui
