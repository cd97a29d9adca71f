/*
 * Turns the flat list of loaded comments into the rows a QML list shows. commentRows() builds a
 * tree over the list, walks the replies of each root and adds them only under expanded roots;
 * CommentRowsModel::setRows() then compares the result with the rows it holds and either updates
 * them in place or resets. The tree and the walk pass indexes into the comment list, not copies,
 * so they are valid only with the same, unchanged list. The finished rows carry the comments
 * themselves.
 */
#include "ui/plaza/comment_tree.h"

#include <unordered_map>

#include "ui/chat/stickers/sticker_records.h"

namespace corvena::ui {

// Ids are collected in a first pass, so a reply listed before its parent is still filed under it.
// For a (no parent), b (parent a) and c (parent x, not in the list), roots is {0, 2} and
// children[a] is {1}.
CommentTree commentTree(const std::vector<model::PostComment>& comments) {
    std::set<QString> ids;
    for (const model::PostComment& comment : comments) {
        ids.insert(comment.id());
    }
    CommentTree tree;
    for (std::size_t index = 0; index < comments.size(); ++index) {
        const auto& parent = comments[index].parentId();
        // The null check has to come first, as the parent id is dereferenced in the second test.
        if (!parent || !ids.contains(*parent)) {
            tree.roots.push_back(index);
        } else {
            tree.children[*parent].push_back(index);
        }
    }
    return tree;
}

// The tree must have been built from this same list, because its indexes are used on it unchecked.
// If r has children a and b, and a has child c, the stack takes b then a, gives back a, takes c,
// and the result is a, c, b. The root itself is not part of the result.
std::vector<std::size_t> commentDescendants(const CommentTree& tree,
                                            const std::vector<model::PostComment>& comments,
                                            const QString& rootId) {
    std::vector<std::size_t> walked;
    // Starting with the root's id keeps the root out of the result when a parent chain loops back
    // to it.
    std::set<QString> met{rootId};
    // Children pushed in reverse come off the stack in list order.
    std::vector<std::size_t> stack;
    const auto pushChildrenOf = [&](const QString& id) {
        const auto found = tree.children.find(id);
        if (found == tree.children.end()) {
            return;
        }
        // The stack gives back the last index pushed, so the first child must go on last.
        for (auto child = found->second.rbegin(); child != found->second.rend(); ++child) {
            stack.push_back(*child);
        }
    };
    pushChildrenOf(rootId);
    while (!stack.empty()) {
        const std::size_t index = stack.back();
        stack.pop_back();
        const QString& id = comments[index].id();
        // An id met before is neither listed nor walked again. This ends the loop when parents
        // form a cycle, and lists a repeated id once.
        if (!met.insert(id).second) {
            continue;
        }
        walked.push_back(index);
        pushChildrenOf(id);
    }
    return walked;
}

// Builds a map from id to comment once, then follows parent ids through it. The given comment need
// not be in the list itself; without a parent its own id comes back.
QString commentRootOf(const std::vector<model::PostComment>& comments, const model::PostComment& comment) {
    std::unordered_map<QString, const model::PostComment*> byId;
    for (const model::PostComment& loaded : comments) {
        // The map points into the caller's list, which lives through the call. For a repeated id
        // emplace keeps the first entry.
        byId.emplace(loaded.id(), &loaded);
    }
    const model::PostComment* current = &comment;
    std::set<QString> met;
    while (current->parentId()) {
        // Without this check a cycle would never end. If a and b name each other as parents, the
        // walk from a goes to b, back to a, stops there and returns a.
        if (!met.insert(current->id()).second) {
            break;
        }
        const auto parent = byId.find(*current->parentId());
        if (parent == byId.end()) {
            break;
        }
        current = parent->second;
    }
    return current->id();
}

// A root without replies gets no toggle row. A root r whose replies are a, c and b gives two rows
// when collapsed, r and a toggle with count 3, and five when expanded.
std::vector<CommentRow> commentRows(const std::vector<model::PostComment>& comments,
                                    const std::set<QString>& expandedRoots) {
    const CommentTree tree = commentTree(comments);
    std::vector<CommentRow> rows;
    for (const std::size_t root : tree.roots) {
        const model::PostComment& comment = comments[root];
        rows.push_back(CommentRow{.comment = comment});
        const std::vector<std::size_t> replies = commentDescendants(tree, comments, comment.id());
        if (replies.empty()) {
            continue;
        }
        const bool expanded = expandedRoots.contains(comment.id());
        // The toggle carries the root's comment, so its id is that of the row above it and only
        // the kind tells the two apart. The count covers replies at every depth, not just direct
        // children.
        rows.push_back(CommentRow{.kind = CommentRow::Kind::replies,
                                  .comment = comment,
                                  .replyCount = static_cast<int>(replies.size()),
                                  .expanded = expanded});
        if (expanded) {
            for (const std::size_t reply : replies) {
                rows.push_back(CommentRow{.comment = comments[reply], .reply = true});
            }
        }
    }
    return rows;
}

// Rows have the same shape when each position keeps its kind and comment id. A changed like count
// then only refreshes the data, so views keep their delegates and scroll position, while expanding
// three replies goes from two rows to five and needs a reset. The context is replaced either way,
// because several roles are computed from it.
void CommentRowsModel::setRows(std::vector<CommentRow> rows, Context context) {
    bool sameShape = rows.size() == _rows.size();
    for (std::size_t index = 0; sameShape && index < rows.size(); ++index) {
        sameShape =
            rows[index].kind == _rows[index].kind && rows[index].comment.id() == _rows[index].comment.id();
    }
    if (sameShape) {
        _rows = std::move(rows);
        _context = std::move(context);
        // With no rows, index(0) would be invalid and there is no range to report.
        if (!_rows.empty()) {
            emit dataChanged(index(0), index(static_cast<int>(_rows.size()) - 1));
        }
        return;
    }
    // Views must not see the rows change outside the begin and end pair.
    beginResetModel();
    _rows = std::move(rows);
    _context = std::move(context);
    endResetModel();
}

int CommentRowsModel::rowCount(const QModelIndex& parent) const {
    // A flat list has no children under its rows, which a valid parent would ask for.
    return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

QVariant CommentRowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) {
        return {};
    }
    const CommentRow& row = _rows[static_cast<std::size_t>(index.row())];
    const model::PostComment& comment = row.comment;
    switch (role) {
        case KindRole:
            return row.kind == CommentRow::Kind::comment ? QStringLiteral("comment")
                                                         : QStringLiteral("replies");
        case CommentIdRole:
            return comment.id();
        case AuthorIdRole:
            return comment.authorId();
        case DisplayNameRole:
            // The handle stands in for an empty display name; the initial below follows the same
            // choice.
            return comment.displayName().isEmpty() ? comment.handle() : comment.displayName();
        case HandleRole:
            return comment.handle();
        case InitialRole: {
            const QString name = comment.displayName().isEmpty() ? comment.handle() : comment.displayName();
            return name.left(1);
        }
        case AvatarUrlRole:
            return comment.avatarUrl().value_or(QString());
        case BodyRole:
            return comment.body();
        case ReplyToRole:
            return comment.replyToHandle() ? QStringLiteral("回复 @") + *comment.replyToHandle() : QString();
        case TimeRole:
            // Calling an empty std::function would throw, so a context without a formatter gives
            // an empty time.
            return _context.timeText ? _context.timeText(comment) : QString();
        case LikesCountRole:
            return QVariant::fromValue<qint64>(comment.likesCount());
        case LikedRole:
            return comment.liked();
        case LikeBusyRole:
            return _context.likeBusy.contains(comment.id());
        case IsPostAuthorRole:
            // Two empty ids would be equal, so a comment without an author id is ruled out first.
            return !comment.authorId().isEmpty() && comment.authorId() == _context.postAuthorId;
        case IsReplyRole:
            return row.reply;
        case HasStickerRole:
            return comment.isSticker();
        case RepliesTextRole:
            // Meant for toggle rows: a comment row keeps the defaults, replyCount 0 and not
            // expanded.
            return row.expanded ? QStringLiteral("收起回复")
                                : QStringLiteral("查看 %1 条回复").arg(row.replyCount);
        case ExpandedRole:
            return row.expanded;
        case StickerRole:
            // An empty map rather than an invalid value, so a delegate can still look up fields on
            // it.
            return comment.sticker() ? stickers::toVariant(*comment.sticker()) : QVariant(QVariantMap());
        default:
            return {};
    }
}

// Delegates bind to these names, so renaming one here means changing the QML that reads it.
QHash<int, QByteArray> CommentRowsModel::roleNames() const {
    return {{KindRole, "kind"},
            {CommentIdRole, "commentId"},
            {AuthorIdRole, "authorId"},
            {DisplayNameRole, "displayName"},
            {HandleRole, "handle"},
            {InitialRole, "initial"},
            {AvatarUrlRole, "avatarUrl"},
            {BodyRole, "body"},
            {ReplyToRole, "replyTo"},
            {TimeRole, "time"},
            {LikesCountRole, "likesCount"},
            {LikedRole, "liked"},
            {LikeBusyRole, "likeBusy"},
            {IsPostAuthorRole, "isPostAuthor"},
            {IsReplyRole, "isReply"},
            {HasStickerRole, "hasSticker"},
            {RepliesTextRole, "repliesText"},
            {ExpandedRole, "expanded"},
            {StickerRole, "sticker"}};
}

}  // namespace corvena::ui
