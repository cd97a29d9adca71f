#pragma once

#include <QList>
#include <QString>

#include "core/model/chat_models.h"
#include "core/model/group_models.h"
#include "core/model/social_models.h"

namespace corvena::repository::local {

// The demonstration content of the signed-out app. Built once, never changed.
const QList<model::ChatPreview>& demoChats();
const QList<model::GroupSummary>& demoGroups();
const QList<model::FeedPost>& demoPosts();

// A message made on this device and never sent to a server.
model::Message localPreviewMessage(const QString& text, const QString& timeLabel, bool isMine);

// An opaque colour from its red, green and blue parts.
constexpr quint32 opaqueColor(int red, int green, int blue) {
    return 0xFF000000u | (static_cast<quint32>(red) << 16) | (static_cast<quint32>(green) << 8) |
           static_cast<quint32>(blue);
}

}  // namespace corvena::repository::local
