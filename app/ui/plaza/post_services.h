#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "core/base/clock.h"
#include "core/links/social_links.h"
#include "core/model/social_models.h"
#include "core/repository/social_scope.h"
#include "ui/kit/app_notice.h"

namespace corvena::ui {

class AppShellState;
class PostManagementDialogState;
class QuotePostPageState;

// What the share sheet gets of a post.
struct SharePayload {
    QString title;
    QString type;  // the content type
    QString fileName;
    bool externalShare = false;
    QString text;
    // The messages to forward, when the content is a chat's.
    std::optional<QString> sourceChatId;
    QStringList messageIds;
    // The content: already loaded, or made on demand.
    std::optional<QByteArray> bytes;
    std::function<QCoro::Task<std::optional<QByteArray>>()> loader;
    // A picture of the content for the confirmation (a social image's address); empty: none.
    QString previewSource;
};

// One of the two audience sheets of a post's owner.
struct PostChoiceSheet {
    QString title;         // "谁可以看" or "谁可以回复"
    QString current;       // the post's value, marked in the list
    QVariantList choices;  // {value, title, subtitle, enabled}
};

// The two rows of the reshare panel, as the panel shows them.
struct ReshareChoices {
    bool reposted = false;
};

// The steps of a post's actions that other screens own or that need a
// window: pages, sheets, dialogs and the clipboard. The window fills them in
// (PlazaWindowSteps); tests give their own. An empty step does nothing and
// answers "no choice".
struct PostActionSteps {
    using Repo = repository::SocialRepository;
    std::function<QCoro::Task<void>(Repo&, model::FeedPost,
                                    std::function<void(QString, bool)> onPinnedChanged)>
        openPostDetail;
    std::function<QCoro::Task<void>(Repo&, QString authorId)> openPublicProfile;
    std::function<QCoro::Task<void>(Repo&, SharePayload)> showShareSheet;
    // The share sheet in its media menu form, with "add to stickers".
    std::function<QCoro::Task<void>(Repo&, SharePayload, std::function<QCoro::Task<void>()> onAddSticker)>
        showMediaShareSheet;
    // Repository, target id, shown text, target type ("post").
    std::function<QCoro::Task<void>(Repo&, QString, QString, QString)> openReportPage;
    std::function<QCoro::Task<void>(Repo&, QString userId)> blockReportedUser;
    std::function<QCoro::Task<void>(Repo&, model::FeedPost)> openBoostPage;
    std::function<void(QString)> setClipboardText;
    // A dialog with a title, a text and one closing button "知道了".
    std::function<QCoro::Task<void>(QString title, QString text)> showMessage;
    std::function<QCoro::Task<std::optional<QString>>(PostChoiceSheet)> pickChoice;
    // Shows the delete dialog over the controller; true when it closed with yes.
    std::function<QCoro::Task<bool>(std::shared_ptr<PostManagementDialogState>)> showDeleteDialog;
    // "repost", "cancel", "quote", or none when dismissed.
    std::function<QCoro::Task<std::optional<QString>>(ReshareChoices)> pickReshare;
    // Pushes the quote page; true when it closed after publishing.
    std::function<QCoro::Task<bool>(std::shared_ptr<QuotePostPageState>)> showQuotePage;
    // The options panel at the anchor (window coordinates), 280 wide, with
    // the entries {value, label, icon, destructive}; the chosen value.
    std::function<QCoro::Task<std::optional<QString>>(QVariantList entries, std::optional<QPointF> anchor)>
        showOptionsPanel;
    // "我的收藏" and the page of one topic.
    std::function<QCoro::Task<void>()> openBookmarks;
    std::function<QCoro::Task<void>(QString tag)> openTopicPage;
};

// What the feed card, the post menus and the reshare sheet share: the
// window's repository scope, its toast, the clock, the public links and the
// steps above. One per window; views get it from their parent screen.
class PostActionServices : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the window")
    Q_MOC_INCLUDE("ui/shell/app_shell_state.h")
    // The window's shell, where the links of the pages' texts open people
    // and groups; null on pages built without one.
    Q_PROPERTY(corvena::ui::AppShellState* shell READ shell NOTIFY shellChanged)

public:
    PostActionServices(repository::SocialScope* scope, AppNotice* notices, links::SocialLinks links,
                       std::shared_ptr<const Clock> clock, PostActionSteps steps, QObject* parent = nullptr);
    ~PostActionServices() override;

    // Null when the scope holds none.
    repository::SocialRepository* repository() const;
    repository::SocialScope* scope() const { return _scope; }
    AppNotice* notices() const { return _notices; }
    const links::SocialLinks& links() const { return _links; }
    const Clock& clock() const { return *_clock; }
    const std::shared_ptr<const Clock>& sharedClock() const { return _clock; }
    const PostActionSteps& steps() const { return _steps; }
    PostActionSteps& steps() { return _steps; }
    AppShellState* shell() const;
    void setShell(AppShellState* shell);

    // Shows a toast when the window has one.
    void notice(const QString& text) const;
    // `postLink` of the id; none (after the toast "复制失败，请重试") when the id
    // makes no link.
    std::optional<QString> postLinkOrNotice(const QString& postId) const;
    // Puts the text on the clipboard, then "链接已复制"; a failure shows
    // "复制失败，请重试". Never throws.
    void copyLink(const QString& text) const;
    // The pages the plaza opens by tap; nothing without the step.
    Q_INVOKABLE void openBookmarks();
    Q_INVOKABLE void openTopic(const QString& tag);
    // Scroll offsets of pages by key, kept while the window lives, so that
    // a page opened again comes back where it was left.
    std::optional<qreal> scrollOffset(const QString& key) const;
    void keepScrollOffset(const QString& key, qreal offset);

signals:
    void shellChanged();

private:
    QPointer<repository::SocialScope> _scope;
    QPointer<AppNotice> _notices;
    links::SocialLinks _links;
    std::shared_ptr<const Clock> _clock;
    PostActionSteps _steps;
    QPointer<AppShellState> _shell;
    std::map<QString, qreal> _offsets;
};

}  // namespace corvena::ui
