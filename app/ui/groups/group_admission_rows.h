#pragma once

#include <QtQml/qqmlregistration.h>

#include <QString>

#include "core/model/group_models.h"
#include "ui/kit/keyed_rows.h"

namespace corvena::ui {

// One invitation or join request as its card shows it.
struct AdmissionRow {
    QString key;  // the record's id
    QString title;
    QString subtitle;
    QString status;  // the server's status
    QString userId;  // the requester, for requests
    QString groupId;
    bool pending = false;
    bool busy = false;
    bool operator==(const AdmissionRow&) const = default;
};

// Texts of the admissions page's cards.
namespace admission_text {
// "待处理", "已通过", … and "已失效" for any other status.
QString state(const QString& status);
// Local time as "3/3 09:05".
QString date(const IsoTime& time);
AdmissionRow inviteRow(const model::GroupInvite& invite);
AdmissionRow requestRow(const model::GroupJoinRequest& request);
}  // namespace admission_text

class AdmissionRowsModel : public KeyedRowsModel<AdmissionRow> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the admissions page")

public:
    enum Role { IdRole = Qt::UserRole + 1, TitleRole, SubtitleRole, StatusRole, UserIdRole, PendingRole };
    using KeyedRowsModel::KeyedRowsModel;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

}  // namespace corvena::ui
