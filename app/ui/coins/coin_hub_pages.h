#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <vector>

#include "core/base/json_reader.h"
#include "ui/shell/routes.h"

namespace corvena::ui {

class Navigator;
class PostActionServices;

// The pages the coin hub opens. Each answers the page's controller (owned by its
// route), or nullptr when there is no navigator or the account cannot have the page.

// "金币流水" with the rows the hub held; `openPost` shows the post behind a boost
// order (none: boost rows do nothing).
QObject* openCoinLedger(const PaymentRoutesServices& services, repository::SocialRepository* repository,
                        std::vector<json::Json> rows,
                        std::function<QCoro::Task<void>(QString postId)> openPost);

// "金币兑换" of a server-backed account; its unanswered redemptions are the account's.
QObject* openRewardShop(const PaymentRoutesServices& services, repository::SocialRepository* repository);

// A brand campaign's video on a page of its own (no coins for it).
QObject* openCampaignVideoPage(const PaymentRoutesServices& services,
                               repository::SocialRepository* repository, const QString& title,
                               const QString& source);

// Reads the post and opens its detail page; fails when the post cannot be read.
QCoro::Task<void> openCoinLedgerPost(QPointer<Navigator> navigator, QPointer<PostActionServices> actions,
                                     QString postId);

}  // namespace corvena::ui
