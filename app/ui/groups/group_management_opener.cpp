/*
 * Builds the group pages and connects them to the navigator. openGroupManagement() fills in the
 * services the caller left empty, creates the state, pushes its page, connects the close and sheet
 * signals and then starts the first load. Subpages come back through the same function with a copy
 * of the services, and the profile editor made by editGroupProfile() returns to it for its rows,
 * so one set of services travels through the whole chain. Callbacks that may run later hold the
 * repository and navigator in QPointers, as either can be gone by then.
 */
#include "ui/groups/group_management_opener.h"

#include <QPointer>
#include <QUrl>

#include "core/base/errors.h"
#include "core/links/social_links.h"
#include "core/model/record_fields.h"
#include "core/repository/server/api_social_repository.h"
#include "core/repository/social_repository.h"
#include "ui/groups/group_admissions_opener.h"
#include "ui/groups/group_directory_opener.h"
#include "ui/groups/group_profile_editor_state.h"
#include "ui/kit/navigator.h"
#include "ui/membership/payment_pages.h"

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
    // The lambda copies the services before subpage is assigned, so the copy holds an empty
    // subpage and the nested call builds its own. This also keeps the function object from
    // containing itself.
    if (!services.subpage) {
        // Each subpage is a page of its own with its own state and loads.
        services.subpage = [repo, groupId, copy = services](QString subMode, QString title) {
            openGroupManagement(repo.data(), groupId, title, subMode, copy);
        };
    }
    const QPointer<Navigator> stack(navigator);
    // By now subpage is set, so the copy taken here carries it on to the editor. A service
    // supplied by the caller is left alone, here and in the blocks below.
    if (!services.editProfile) {
        services.editProfile = [repo, groupId, copy = services](std::function<void()> closed) {
            auto* opened = editGroupProfile(repo.data(), groupId, copy);
            if (opened != nullptr) {
                // The end of the editor object is the signal that editing is over; the page uses
                // it to reload. When no editor could be opened, closed is not called.
                QObject::connect(opened, &QObject::destroyed, [closed] { closed(); });
            }
        };
    }
    if (!services.groupCall) {
        // Group calls need the server client, so with another kind of repository groupCall stays
        // empty.
        if (auto* server = dynamic_cast<repository::server::ApiSocialRepository*>(repository)) {
            const QPointer<repository::server::ApiSocialRepository> api(server);
            services.groupCall = [api](QString chatId) -> QCoro::Task<model::Json> {
                // The captured pointer belongs to the lambda object and not to the coroutine
                // frame, so it is used before the first suspension and not after it. The check
                // runs on each call, because the repository may have been destroyed since the page
                // was opened.
                if (!api) {
                    throw std::runtime_error("signed out");
                }
                auto reading = api->client()->groupCall(chatId);
                const model::Json answer = co_await std::move(reading);
                co_return answer.value("call", model::Json());
            };
        }
    }
    if (!services.closeToFirst) {
        services.closeToFirst = [stack] {
            if (stack) {
                stack->popToHome();
            }
        };
    }
    // services is moved from here on. Anything that needs a service must be set up above this
    // line.
    auto* state = new GroupManagementState(repository, groupId, groupName, mode, std::move(services));
    // Reads the mode back from the state, because its constructor turns an empty mode into
    // "profile": group "g1" with mode "" is pushed as "group/g1/profile".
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
                             // The sheet is pushed without a state of its own; it gets the page's
                             // state and the member id as properties.
                             stack->push(QStringLiteral("group-member-sheet"), kSheet, nullptr,
                                         {{QStringLiteral("page"), QVariant::fromValue(state)},
                                          {QStringLiteral("memberId"), memberId}});
                         }
                     });
    QObject::connect(state, &GroupManagementState::memberSheetCloseRequested, state, [stack, name] {
        // Pops only when the sheet is on top. Without the test, a close request that arrives after
        // the user has dismissed it would remove whatever page is there instead.
        if (stack && stack->topName() == u"group-member-sheet") {
            stack->pop();
        }
    });
    // Comes last, so the connections above are in place before the first load runs.
    state->start();
    return state;
}

// The SocialLinks object is built once and kept inside the returned function. A FormatException
// becomes an empty string, which copyLink() and openQrCard() take as having no link; other
// exceptions pass through to the caller.
std::function<QString(QString handle, QString groupId)> groupLinkBuilder(const links::LinkOrigins& origins) {
    return [links = links::SocialLinks(origins)](QString handle, QString groupId) {
        try {
            return links.publicGroupLink(handle, groupId);
        } catch (const FormatException&) {
            return QString();
        }
    };
}

GroupProfileEditorState* editGroupProfile(repository::SocialRepository* repository, const QString& groupId,
                                          GroupManagementState::Services services) {
    const QPointer<repository::SocialRepository> repo(repository);
    GroupProfileEditorState::Services editor;
    // The editor gives mode before title, while openGroupManagement() takes the title first. Both
    // are QStrings, so a mix-up would compile.
    editor.openManagement = [repo, groupId, services](QString mode, QString title) {
        openGroupManagement(repo.data(), groupId, title, mode, services);
    };
    if (auto* server = dynamic_cast<repository::server::ApiSocialRepository*>(repository)) {
        const QPointer<repository::server::ApiSocialRepository> api(server);
        editor.fullDescription = [api](QString id) -> QCoro::Task<QString> {
            if (!api) {
                throw std::runtime_error("signed out");
            }
            auto reading = api->client()->previewGroup(id);
            const model::Json group = co_await std::move(reading);
            // A group without a description gives an empty string, not a failure.
            co_return model::textOf(group, "description").value_or(QString());
        };
    }
    editor.notify = services.notify;
    const QPointer<Navigator> pages(services.navigator);
    editor.openListing = [repo, pages, groupId] { openGroupListing(repo.data(), pages.data(), groupId); };
    editor.openBenefits = [repo, groupId](QString name, bool canManage, bool owner) {
        // The payment pages are looked up at the moment of the tap, and nothing opens when this
        // repository has none.
        if (PaymentPages* moneyPages = PaymentPages::of(repo.data())) {
            openGroupBenefits(moneyPages->services(), repo.data(), groupId, name, canManage, owner);
        }
    };
    // Sharing the caller's map lets invites survive from one opening of the editor to the next.
    // With none supplied, this editor starts with an empty map of its own.
    editor.shareInvites = services.shareInvites
                              ? services.shareInvites
                              : std::make_shared<std::map<QString, model::CreatedGroupInvite>>();
    if (services.admissionServices) {
        // Called once now for the link parts, and again through make() on each opening, so every
        // admissions page gets newly made services.
        const GroupAdmissionsState::Services admissions = services.admissionServices();
        editor.copyLink = admissions.copyLink;
        editor.origins = admissions.origins;
        const QPointer<Navigator> stack(services.navigator);
        editor.openAdmissions = [repo, stack, groupId, make = services.admissionServices] {
            openGroupAdmissions(repo.data(), stack.data(), groupId, QStringLiteral("邀请与审核"), make());
        };
    }
    return openGroupProfileEditor(repository, services.navigator, groupId, std::move(editor));
}

}  // namespace corvena::ui
