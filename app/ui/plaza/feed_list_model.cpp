/*
 * Shows the repository's posts to QML as a list of ids, like flags and card keys. rebind() follows
 * the shell's account: it swaps the repository, rebuilds the post services and listens for
 * revisions. reload() copies what the rows need into parallel lists, which must keep the same
 * length and order, and resets the model only on a difference. data() reads those copies and never
 * the posts themselves.
 */
#include "ui/plaza/feed_list_model.h"

#include "ui/kit/quiet_task.h"
#include "ui/plaza/post_pages.h"
#include "ui/plaza/post_services.h"
#include "ui/shell/app_shell_state.h"

namespace corvena::ui {

PlazaFeedModel::PlazaFeedModel(QObject* parent) : QAbstractListModel(parent) {}

PlazaFeedModel::~PlazaFeedModel() = default;

// The connection covers later account changes; the direct rebind() call takes in the state the
// shell has now.
void PlazaFeedModel::setShell(AppShellState* shell) {
    if (_shell == shell) {
        return;
    }
    _shell = shell;
    if (_shell) {
        connect(_shell, &AppShellState::accountChanged, this, &PlazaFeedModel::rebind);
    }
    rebind();
}

repository::SocialRepository* PlazaFeedModel::repository() const {
    return _repository;
}

QString PlazaFeedModel::publicWebOrigin() const {
    return _shell ? _shell->linkOrigins().publicWebOrigin : QString();
}

// Runs on every account change but does nothing while the repository is the same and services
// exist. Without the test of _services, a first shell that has no repository yet would be taken
// for unchanged and get no services.
void PlazaFeedModel::rebind() {
    repository::SocialRepository* current = _shell ? _shell->repository() : nullptr;
    if (_services && current == _repository) {
        return;
    }
    // The former repository must no longer trigger reload() once the new one is in place.
    disconnect(_plaza);
    _repository = current;
    // The services hold steps taken from _windowSteps, so they are deleted before it.
    delete _services;
    _services = nullptr;
    delete _windowSteps;
    _windowSteps = nullptr;
    if (_shell) {
        _windowSteps = new PostWindowSteps(_shell->panels(), _shell->navigator(), this);
        // The shell's pages (sharing, reports, boosts, profiles), with this feed's own dialogs.
        PostActionSteps steps = _shell->postActions()->steps();
        const PostActionSteps window = _windowSteps->steps();
        steps.showOptionsPanel = window.showOptionsPanel;
        steps.pickChoice = window.pickChoice;
        steps.pickReshare = window.pickReshare;
        steps.showDeleteDialog = window.showDeleteDialog;
        steps.showMessage = window.showMessage;
        steps.showQuotePage = window.showQuotePage;
        _services = new PostActionServices(_shell->scope(), _shell->notices(),
                                           links::SocialLinks(_shell->linkOrigins()), _shell->clock(),
                                           std::move(steps), this);
        _services->setShell(_shell);
        installPostPages(*_services, _shell->navigator());
    }
    if (_repository) {
        // The connection is kept so that the next rebind() can cut just this one.
        _plaza = connect(_repository, &repository::SocialRepository::plazaRevisionChanged, this,
                         &PlazaFeedModel::reload);
    }
    // Sent before the rows are rebuilt, so a listener finds the new services in place when the
    // reset arrives.
    emit shellChanged();
    reload();
}

// The query has to come in lower case: reload() lowers the text of the posts but not the query, so
// "Cat" would match nothing.
void PlazaFeedModel::setLocalQuery(const QString& query) {
    if (_localQuery == query) {
        return;
    }
    _localQuery = query;
    reload();
}

void PlazaFeedModel::setPassKey(const QString& key) {
    if (_passKey == key) {
        return;
    }
    // Each card key contains the pass key, so all rows change although the posts stay the same;
    // the reset makes views read the keys again.
    beginResetModel();
    _passKey = key;
    endResetModel();
}

// Account u1, post p7 and pass key 2 give "feed-card-u1-p7-2"; without an account the key is
// "feed-card--p7-2". A row out of range gives an empty id instead of an assertion, as value() is
// used.
QString PlazaFeedModel::cardKey(int row) const {
    const std::optional<QString> account = _repository ? _repository->accountId() : std::nullopt;
    return QStringLiteral("feed-card-") + account.value_or(QString()) + QLatin1Char('-') + _ids.value(row) +
           QLatin1Char('-') + _passKey;
}

// Builds the key of each row until one matches, so the cost grows with the row. A key made under
// another account or pass key finds nothing.
std::optional<int> PlazaFeedModel::indexOfKey(const QString& key) const {
    for (int row = 0; row < _ids.size(); ++row) {
        if (cardKey(row) == key) {
            return row;
        }
    }
    return std::nullopt;
}

// Collects the new rows aside first and compares before touching the model. A missing or disposed
// repository gives an empty list.
void PlazaFeedModel::reload() {
    QStringList ids;
    QStringList interactionIds;
    QList<bool> liked;
    if (_repository && !_repository->isDisposed()) {
        // Posts are filtered here only if the repository has no server feed; otherwise they are
        // taken as they come.
        const bool filtered = !_localQuery.isEmpty() && !_repository->supportsServerFeed();
        for (const model::FeedPost& post : _repository->posts()) {
            // Name and body are joined by a space, so a query can match either one or run across
            // the two.
            if (filtered &&
                !(post.displayName() + QLatin1Char(' ') + post.body()).toLower().contains(_localQuery)) {
                continue;
            }
            ids.append(post.id());
            interactionIds.append(post.interactionId());
            liked.append(post.liked());
        }
    }
    // Equal ids and likes mean no reset, so views keep their cards and scroll position.
    if (ids == _ids && liked == _liked) {
        return;
    }
    beginResetModel();
    _ids = std::move(ids);
    _interactionIds = std::move(interactionIds);
    _liked = std::move(liked);
    endResetModel();
    emit countChanged();
}

// Only starts the refresh; the rows change when reload() next runs.
void PlazaFeedModel::refresh() {
    if (!_repository) {
        return;
    }
    const QPointer<repository::SocialRepository> repository = _repository;
    detachQuietly(this, repository->refreshFeed(), "plaza feed refresh");
}

int PlazaFeedModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_ids.size());
}

QVariant PlazaFeedModel::data(const QModelIndex& index, int role) const {
    // The other lists are as long as _ids, so this one bound covers the at() calls below, which
    // need a row in range.
    if (!index.isValid() || index.row() >= _ids.size()) {
        return {};
    }
    switch (role) {
        case PostIdRole:
            return _ids.at(index.row());
        case LikedRole:
            return _liked.at(index.row());
        case CardKeyRole:
            // Computed on each read, not stored, so it uses the account and pass key of that
            // moment.
            return cardKey(index.row());
        case InteractionIdRole:
            return _interactionIds.at(index.row());
        default:
            return {};
    }
}

// QML delegates reach the roles through these names.
QHash<int, QByteArray> PlazaFeedModel::roleNames() const {
    return {{PostIdRole, "postId"},
            {LikedRole, "liked"},
            {CardKeyRole, "cardKey"},
            {InteractionIdRole, "interactionId"}};
}

}  // namespace corvena::ui
