#pragma once

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QString>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "core/model/social_models.h"

namespace corvena::ui {

// The loaded comments as roots with their children, both in list order (as
// indexes into the list). A comment whose parent is not loaded is a root.
struct CommentTree {
    std::vector<std::size_t> roots;
    std::map<QString, std::vector<std::size_t>> children;
};

CommentTree commentTree(const std::vector<model::PostComment>& comments);
// Every reply under the root at any depth, depth first in pre-order. Walked
// with a stack of its own: a deep reply chain cannot exhaust the call stack.
std::vector<std::size_t> commentDescendants(const CommentTree& tree,
                                            const std::vector<model::PostComment>& comments,
                                            const QString& rootId);
// The id where the walk up the parents stops: at a comment without a loaded
// parent, or where the walk meets itself again.
QString commentRootOf(const std::vector<model::PostComment>& comments, const model::PostComment& comment);

// One line of the comments area.
struct CommentRow {
    enum class Kind { comment, replies };
    Kind kind = Kind::comment;
    model::PostComment comment;
    bool reply = false;     // shown under its root, indented
    int replyCount = 0;     // of a replies toggle
    bool expanded = false;  // of a replies toggle
};

// The roots, each followed by its replies toggle and, when expanded, its replies.
std::vector<CommentRow> commentRows(const std::vector<model::PostComment>& comments,
                                    const std::set<QString>& expandedRoots);

// The comments area as a list: comment rows and replies toggles.
class CommentRowsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the post detail page")
public:
    enum Role {
        KindRole = Qt::UserRole + 1,
        CommentIdRole,
        AuthorIdRole,
        DisplayNameRole,
        HandleRole,
        InitialRole,
        AvatarUrlRole,
        BodyRole,
        ReplyToRole,
        TimeRole,
        LikesCountRole,
        LikedRole,
        LikeBusyRole,
        IsPostAuthorRole,
        IsReplyRole,
        HasStickerRole,
        RepliesTextRole,
        ExpandedRole,
        StickerRole,
    };

    using QAbstractListModel::QAbstractListModel;

    struct Context {
        QString postAuthorId;
        std::set<QString> likeBusy;
        std::function<QString(const model::PostComment&)> timeText;
    };

    void setRows(std::vector<CommentRow> rows, Context context);
    const std::vector<CommentRow>& rows() const { return _rows; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    std::vector<CommentRow> _rows;
    Context _context;
};

}  // namespace corvena::ui
