// The content tabs of a group's profile view: what the group chat's messages
// held on this device share, paging in older messages when a tab is short.
#include <QPointer>
#include <QRegularExpression>
#include <array>
#include <exception>

#include "core/repository/social_repository.h"
#include "ui/groups/group_management_state.h"

namespace corvena::ui {

namespace {

// Counts messages, not rows: below 30 matches a content tab asks for older messages, and paging
// stops once 30 are held.
constexpr int kEnoughItems = 30;
// Caps the rows built for a content tab, however many messages match.
constexpr int kShownItems = 50;
// Bounds one paging run when matches are rare: a long chat without a single voice message costs
// six loads, not its whole history.
constexpr int kMaxPasses = 6;
constexpr int kMemberRowsForMore = 100;

// Only https links count, and a match ends before the first whitespace, angle bracket or
// apostrophe. The expression is built once, on first use.
const QRegularExpression& linkPattern() {
    static const QRegularExpression pattern(QStringLiteral("https://[^\\s<>']+"));
    return pattern;
}

bool isMedia(const model::MessageAttachment& attachment) {
    return attachment.kind() == u"image" || attachment.isVideo();
}

// The sections overlap: a picture whose text holds a link belongs to both media and links. Those
// two are tested first because they do not depend on the single attachment that the other sections
// require.
bool belongs(const model::Message& message, const QString& section) {
    if (section == u"media") {
        const auto media = message.mediaAttachments();
        return std::any_of(media.begin(), media.end(), isMedia);
    }
    if (section == u"links") {
        return linkPattern().match(message.text()).hasMatch();
    }
    const auto& attachment = message.attachment();
    if (!attachment) {
        return false;
    }
    if (section == u"files") {
        // Files are what remains after pictures, videos, audio and stickers are ruled out, so an
        // attachment of an unfamiliar kind lands here.
        return !attachment->isImage() && !attachment->isVideo() && !attachment->isAudio() &&
               attachment->kind() != u"sticker";
    }
    if (section == u"audio") {
        return attachment->isAudio();
    }
    if (section == u"gif") {
        return attachment->isGif();
    }
    return false;
}

// An empty result also means "no such section", which selectSection() uses to reject unknown keys.
QString labelOf(const QString& section) {
    static const std::array<std::pair<const char*, const char*>, 6> labels{{{"members", "成员"},
                                                                            {"media", "媒体"},
                                                                            {"files", "文件"},
                                                                            {"audio", "语音"},
                                                                            {"links", "链接"},
                                                                            {"gif", "GIF"}}};
    for (const auto& [key, label] : labels) {
        if (section == QLatin1String(key)) {
            return QString::fromUtf8(label);
        }
    }
    return {};
}

}  // namespace

// Filters the messages the repository holds afresh on each call and loads nothing itself. An
// unknown group, a missing repository and the members section all give an empty list.
QList<model::Message> GroupManagementState::profileItems(const QString& section) const {
    QList<model::Message> items;
    const auto known = group();
    if (!known || _repository == nullptr || section == u"members") {
        return items;
    }
    for (const model::Message& message : _repository->messagesFor(known->chat().id())) {
        if (belongs(message, section)) {
            items.append(message);
        }
    }
    return items;
}

QVariantList GroupManagementState::contentItems() const {
    QVariantList views;
    if (_section == u"members") {
        return views;
    }
    const QList<model::Message> items = profileItems(_section);
    for (const model::Message& message : items) {
        if (views.size() >= kShownItems) {
            break;
        }
        if (_section == u"media") {
            for (const model::MessageAttachment& attachment : message.mediaAttachments()) {
                // One message can hold several pictures, so the cap is checked here as well: with
                // 49 rows shown, a message with three pictures adds one and the other two are
                // skipped. The type is checked again because belongs() needs just one matching
                // attachment in the message.
                if (!isMedia(attachment) || views.size() >= kShownItems) {
                    continue;
                }
                views.append(QVariantMap{
                    {QStringLiteral("key"), QStringLiteral("group-profile-media-") + attachment.id()},
                    {QStringLiteral("title"), attachment.name()},
                    {QStringLiteral("video"), attachment.isVideo()},
                    {QStringLiteral("url"), attachment.downloadUrl().value_or(QString())}});
            }
        } else if (_section == u"links") {
            // belongs() has already found a link in this text, so the capture is not empty. Only
            // the first link of a message gets a row.
            const QString link = linkPattern().match(message.text()).captured(0);
            views.append(
                QVariantMap{{QStringLiteral("key"), QStringLiteral("group-profile-link-") + message.id()},
                            {QStringLiteral("title"), link},
                            {QStringLiteral("subtitle"), message.time()},
                            {QStringLiteral("icon"), QStringLiteral("link")},
                            {QStringLiteral("url"), link}});
        } else {
            // For these sections belongs() accepts only messages with an attachment, so there is
            // one to dereference.
            const model::MessageAttachment& attachment = *message.attachment();
            views.append(QVariantMap{
                {QStringLiteral("key"), QStringLiteral("group-profile-item-") + message.id()},
                {QStringLiteral("title"), attachment.name()},
                {QStringLiteral("subtitle"), attachment.sizeLabel() + QStringLiteral(" · ") + message.time()},
                {QStringLiteral("icon"),
                 _section == u"gif" ? QStringLiteral("image") : QStringLiteral("description")},
                {QStringLiteral("url"), QString()}});
        }
    }
    return views;
}

QString GroupManagementState::contentEmptyText() const {
    if (_section == u"members") {
        return _members.empty() && !_loading ? QStringLiteral("暂无成员") : QString();
    }
    // Stays empty while the answer is still open, so "nothing here" does not flash up during a
    // load or before the group is known.
    if (_contentLoading || !groupKnown() || !profileItems(_section).isEmpty()) {
        return {};
    }
    return QStringLiteral("暂无") + labelOf(_section);
}

void GroupManagementState::selectSection(const QString& section) {
    if (labelOf(section).isEmpty() || section == _section) {
        return;
    }
    // Set before any loading starts, because loadProfileContent() reads the section from this
    // field.
    _section = section;
    emit changed();
    if (section == u"members") {
        // Fetches another page of members only if the server has one and fewer than 100 rows are
        // held.
        if (_nextCursor && _members.size() < std::size_t(kMemberRowsForMore)) {
            more();
        }
    } else if (profileItems(section).size() < kEnoughItems) {
        runQuietly(loadProfileContent());
    }
}

OwnedTask<void> GroupManagementState::loadProfileContent() {
    const auto known = group();
    // One run at a time. A tab chosen during a run needs no second one: the loop reads _section on
    // each pass, so after two loads for the old tab up to four remain for the new one.
    if (_contentLoading || !known || _repository == nullptr) {
        co_return;
    }
    const QPointer<GroupManagementState> self(this);
    const QPointer<repository::SocialRepository> repo(_repository);
    const QString chat = known->chat().id();
    _contentLoading = true;
    emit changed();
    try {
        for (int pass = 0; pass < kMaxPasses; ++pass) {
            // Checked before each pass since the page or the repository can go away during a load.
            // self comes first because the next two flags are members.
            if (!self || !_open || _leaving || !repo) {
                break;
            }
            if (!repo->messagePaginationFor(chat).hasMore || profileItems(_section).size() >= kEnoughItems) {
                break;
            }
            co_await repo->loadOlderMessages(chat);
        }
    } catch (const std::exception&) {
        // The tab shows what it has.
    }
    // Reached after a failure too, so the loading flag is cleared on an open page and the tab can
    // try again.
    if (!self || !_open) {
        co_return;
    }
    _contentLoading = false;
    emit changed();
}

void GroupManagementState::openContentLink(const QString& url) {
    // File, audio and GIF rows carry an empty url, which is ignored here.
    if (!url.isEmpty() && _services.openLink) {
        _services.openLink(url);
    }
}

}  // namespace corvena::ui
