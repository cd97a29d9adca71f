#include "ui/groups/group_management_opener.h"

#include <QPointer>
#include <QUrl>

#include "core/repository/social_repository.h"
#include "ui/kit/navigator.h"

namespace corvena::ui {

namespace {

const QUrl kPage(QStringLiteral("qrc:/qt/qml/Corvena/Ui/groups/GroupManagementPage.qml"));
const QUrl kSheet(QStringLiteral("qrc:/qt/qml/Corvena/Ui/groups/GroupMemberSheet.qml"));

}  // namespace

GroupManagementState* openGroupManagement(repository::SocialRepository* repository, const QString& groupId,
                                          const QString& groupName, const QString& mode,
                                          GroupManagementState::Services services) {
    if (repository == nullptr || !repository->supportsGroupManagement()) {
        if (services.notify) {
            services.notify(QStringLiteral("当前服务暂不支持群组管理，请更新应用后重试。"));
        }
        return nullptr;
    }
    Navigator* navigator = services.navigator;
    if (navigator == nullptr) {
        return nullptr;
    }
    const QPointer<repository::SocialRepository> repo(repository);
    if (!services.subpage) {
        // Each subpage is a page of its own with its own state and loads.
        services.subpage = [repo, groupId, copy = services](QString subMode, QString title) {
            openGroupManagement(repo.data(), groupId, title, subMode, copy);
        };
    }
    const QPointer<Navigator> stack(navigator);
    if (!services.closeToFirst) {
        services.closeToFirst = [stack] {
            if (stack) {
                stack->popToHome();
            }
        };
    }
    auto* state = new GroupManagementState(repository, groupId, groupName, mode, std::move(services));
    const QString name = QStringLiteral("group/") + groupId + QStringLiteral("/") + state->mode();
    navigator->push(name, kPage, state);
    QObject::connect(state, &GroupManagementState::closeRequested, state, [state, stack] {
        if (stack) {
            stack->close(state);
        }
    });
    QObject::connect(state, &GroupManagementState::memberSheetRequested, state,
                     [state, stack](const QString& memberId) {
                         if (stack) {
                             stack->push(QStringLiteral("group-member-sheet"), kSheet, nullptr,
                                         {{QStringLiteral("page"), QVariant::fromValue(state)},
                                          {QStringLiteral("memberId"), memberId}});
                         }
                     });
    QObject::connect(state, &GroupManagementState::memberSheetCloseRequested, state, [stack, name] {
        if (stack && stack->topName() == u"group-member-sheet") {
            stack->pop();
        }
    });
    state->start();
    return state;
}

}  // namespace corvena::ui
