/*
 * Turns invitation and join request records into display rows and serves those rows to QML.
 * inviteRow() and requestRow() build each row's texts with state() and date(), and
 * AdmissionRowsModel hands out the stored fields by role without formatting anything itself.
 */
#include "ui/groups/group_admission_rows.h"

#include <QDateTime>

namespace corvena::ui {

namespace admission_text {

QString state(const QString& status) {
    if (status == u"pending") {
        return QStringLiteral("待处理");
    }
    if (status == u"accepted") {
        return QStringLiteral("已通过");
    }
    if (status == u"declined") {
        return QStringLiteral("已拒绝");
    }
    if (status == u"cancelled") {
        return QStringLiteral("已取消");
    }
    if (status == u"revoked") {
        return QStringLiteral("已撤回");
    }
    // Statuses not matched above, an empty one included, read as no longer valid.
    return QStringLiteral("已失效");
}

QString date(const IsoTime& time) {
    const QDateTime local = time.toLocal();
    // Only hour and minute are padded to two digits, and the year is left out: 31 December, 7:05
    // gives "12/31 07:05".
    return QStringLiteral("%1/%2 %3:%4")
        .arg(local.date().month())
        .arg(local.date().day())
        .arg(local.time().hour(), 2, 10, QChar(u'0'))
        .arg(local.time().minute(), 2, 10, QChar(u'0'));
}

AdmissionRow inviteRow(const model::GroupInvite& invite) {
    AdmissionRow row;
    row.key = invite.id();
    row.groupId = invite.groupId();
    row.status = invite.status();
    // Compared with the raw status, not the translated text, so a change of wording leaves it
    // alone.
    row.pending = invite.status() == u"pending";
    // A pending invitation that needs approval reads "审核入群 · 待处理". userId stays empty, as an
    // invitation row names no requester.
    row.title = (invite.requiresApproval() ? QStringLiteral("审核入群") : QStringLiteral("直接入群")) +
                QStringLiteral(" · ") + state(invite.status());
    // The expiry is optional and must be tested before it is read; without one the row says the
    // invitation is long-lived.
    row.subtitle = invite.expiresAt() ? QStringLiteral("有效期至 ") + date(*invite.expiresAt())
                                      : QStringLiteral("长期有效 · 可重复邀请");
    return row;
}

AdmissionRow requestRow(const model::GroupJoinRequest& request) {
    AdmissionRow row;
    row.key = request.id();
    row.groupId = request.groupId();
    row.userId = request.requesterId();
    row.status = request.status();
    row.pending = request.status() == u"pending";
    row.title = state(request.status());
    row.subtitle = QStringLiteral("提交于 ") + date(request.createdAt());
    return row;
}

}  // namespace admission_text

// groupId and busy have no role here, so a delegate can't read them through data(). An index
// without a row gives an empty QVariant.
QVariant AdmissionRowsModel::data(const QModelIndex& index, int role) const {
    const AdmissionRow* row = rowAt(index);
    if (row == nullptr) {
        return {};
    }
    switch (role) {
        case IdRole:
            return row->key;
        case TitleRole:
            return row->title;
        case SubtitleRole:
            return row->subtitle;
        case StatusRole:
            return row->status;
        case UserIdRole:
            return row->userId;
        case PendingRole:
            return row->pending;
        default:
            return {};
    }
}

QHash<int, QByteArray> AdmissionRowsModel::roleNames() const {
    // Delegates bind to these names, so renaming one breaks them. The row's key goes out as
    // "recordId".
    return {{IdRole, "recordId"},   {TitleRole, "title"},   {SubtitleRole, "subtitle"},
            {StatusRole, "status"}, {UserIdRole, "userId"}, {PendingRole, "pending"}};
}

}  // namespace corvena::ui
