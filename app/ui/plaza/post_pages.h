#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QString>
#include <functional>

#include "core/model/social_models.h"
#include "ui/plaza/post_services.h"

namespace corvena::ui {

class Navigator;

// Fills the post services' steps that push pages: the post detail, the
// bookmarks page and the topic page, on this navigator.
void installPostPages(PostActionServices& services, Navigator* navigator);

// Resolves a repost to its source (shown as fresh), then pushes the post's
// detail page; completes when the page has closed. A source that cannot be
// read shows "原动态暂不可查看" and opens nothing.
QCoro::Task<void> openPostDetailPage(QPointer<Navigator> navigator, QPointer<PostActionServices> services,
                                     model::FeedPost post,
                                     std::function<void(QString, bool)> onPinnedChanged);

}  // namespace corvena::ui
