#pragma once

#include <QString>

namespace corvena::ui {

class Navigator;

// Names of the routes that a second opening brings back to the top instead
// of stacking a copy: one place forms them, so the pusher and the opener
// that looks for an open page agree.
namespace route_names {

// "/profile/<percent-encoded user id or handle>"; a profile opened from a group adds
// "?groupId=<percent-encoded group id>", so the same person seen from two
// groups gets two pages.
QString profile(const QString& userId, const QString& groupId = {});
// "/chat/<chatId>".
QString chat(const QString& chatId);

}  // namespace route_names

// Goes back to the last open page named `name` and answers true; false when
// there is none (or no navigator), and the caller pushes the page itself.
bool returnToExistingRoute(Navigator* navigator, const QString& name);

}  // namespace corvena::ui
