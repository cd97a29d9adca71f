/*
 * Shows where the account is signed in and signs out one other session or all others. load() turns
 * the server's JSON records into rows through LoginSessionRow::fromJson(), which relies on the
 * page's static helpers for title, icon and time. The shared _revoking marker blocks a second
 * sign-out, drives the busy properties and flags the affected row; markRevoking() sets it before a
 * request and clears it afterwards. A successful sign-out reloads the list while the marker is
 * still set. Coroutines keep their own copy of the client and test a QPointer before using the
 * page after an await.
 */
#include "ui/me/settings/login_devices_page_state.h"

#include <QDateTime>
#include <QUuid>

#include "core/api/api_client.h"
#include "core/api/api_exceptions.h"
#include "core/base/iso_time.h"
#include "ui/kit/app_notice.h"

namespace corvena::ui {

namespace {

// A missing key and a value that is not a string both come back as an empty string, so callers
// need only one test for "nothing to show".
QString textOf(const json::Json& session, const char* key) {
    const auto found = session.find(key);
    if (found == session.end() || !found->is_string()) {
        return {};
    }
    return QString::fromStdString(found->get<std::string>());
}

// Pads to two digits: 7 gives "07", 12 stays "12".
QString two(int value) {
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

// An ApiException brings its own message; other exceptions, such as the invalid_argument from
// revoke(), show the fallback. `failure` must hold an exception.
QString messageOf(std::exception_ptr failure, const char* fallback) {
    try {
        std::rethrow_exception(failure);
    } catch (const api::ApiException& e) {
        return e.message();
    } catch (...) {
        return QString::fromUtf8(fallback);
    }
}

}  // namespace

LoginSessionRow LoginSessionRow::fromJson(const json::Json& session, int index) {
    LoginSessionRow row;
    row.id = textOf(session, "id");
    // A record without an id at index 3 is keyed "#3", which gives the model something to tell it
    // apart by. The id itself stays empty, and revoke() refuses such a row.
    row.key = row.id.isEmpty() ? QStringLiteral("#") + QString::number(index) : row.id;
    row.title = LoginDevicesPageState::deviceTitle(session);
    row.icon = LoginDevicesPageState::deviceIcon(textOf(session, "platform"));
    const auto current = session.find("current");
    // The type is checked before get<bool>(), which would throw on another type. Anything but a
    // real true counts as another device.
    row.current = current != session.end() && current->is_boolean() && current->get<bool>();
    QStringList parts;
    // Skips empty values so that the joined line has no doubled separators: version "1.2" and
    // system "14" without IP or city give "App 1.2 · 14 · " followed by the last activity.
    const auto add = [&parts](const QString& prefix, const QString& value) {
        if (!value.isEmpty()) {
            parts.append(prefix + value);
        }
    };
    add(QStringLiteral("App "), textOf(session, "app_version"));
    add(QString(), textOf(session, "os_version"));
    add(QStringLiteral("IP "), textOf(session, "ip_address"));
    add(QStringLiteral("城市 "), textOf(session, "ip_location"));
    // The creation time stands in only when last_seen_at is absent or null; a value that cannot be
    // parsed shows as no record instead. contains() has to come first, since operator[] on a const
    // object needs an existing key.
    const bool seen = session.contains("last_seen_at") && !session["last_seen_at"].is_null();
    parts.append(QStringLiteral("最后活跃 ") +
                 LoginDevicesPageState::stamp(textOf(session, seen ? "last_seen_at" : "created_at")));
    row.detail = parts.join(QStringLiteral(" · "));
    return row;
}

QVariant LoginSessionsModel::data(const QModelIndex& index, int role) const {
    const LoginSessionRow* row = rowAt(index);
    if (row == nullptr) {
        return {};
    }
    switch (role) {
        case IdRole:
            // Hands out the id, not the key, so QML sees an empty string for a record without one.
            return row->id;
        case TitleRole:
            return row->title;
        case DetailRole:
            return row->detail;
        case IconRole:
            return row->icon;
        case CurrentRole:
            return row->current;
        case RevokingRole:
            return row->revoking;
        default:
            return {};
    }
}

QHash<int, QByteArray> LoginSessionsModel::roleNames() const {
    return {{IdRole, "sessionId"}, {TitleRole, "title"},     {DetailRole, "detail"},
            {IconRole, "icon"},    {CurrentRole, "current"}, {RevokingRole, "revoking"}};
}

LoginDevicesPageState::LoginDevicesPageState(std::shared_ptr<api::RuvexApiClient> client, AppNotice* notices,
                                             QObject* parent)
    : QObject(parent), _client(std::move(client)), _notices(notices) {
    QCoro::connect(load(), this, [] {});
}

QString LoginDevicesPageState::stamp(const QString& iso) {
    const std::optional<IsoTime> time = IsoTime::parse(iso.toStdString());
    if (!time) {
        return QStringLiteral("暂无记录");
    }
    // Converted to local time before the fields are read, so month and day can differ from those
    // in the text. Month 3, day 9, 7:05 local becomes "03-09 07:05".
    const QDateTime local = time->toUtc().toLocalTime();
    return two(local.date().month()) + QLatin1Char('-') + two(local.date().day()) + QLatin1Char(' ') +
           two(local.time().hour()) + QLatin1Char(':') + two(local.time().minute());
}

QString LoginDevicesPageState::deviceTitle(const json::Json& session) {
    // A label of blanks counts as none after trimming, and the platform decides the title.
    const QString label = textOf(session, "device_label").trimmed();
    if (!label.isEmpty()) {
        return label;
    }
    const QString platform = textOf(session, "platform");
    static const std::pair<const char*, const char*> kTitles[] = {
        {"windows", "Windows 设备"}, {"android", "Android 设备"}, {"ios", "iPhone / iPad"},
        {"macos", "macOS 设备"},     {"linux", "Linux 设备"},     {"web", "网页端"}};
    for (const auto& [name, title] : kTitles) {
        // The match is exact and case-sensitive, so "Windows" would end as the unknown device.
        // deviceIcon() matches the same names; a new platform needs an entry in both tables.
        if (platform == QLatin1String(name)) {
            return QString::fromUtf8(title);
        }
    }
    return QStringLiteral("未知设备");
}

QString LoginDevicesPageState::deviceIcon(const QString& platform) {
    static const std::pair<const char*, const char*> kIcons[] = {
        {"windows", "desktop_windows"}, {"android", "phone_android"}, {"ios", "phone_iphone"},
        {"macos", "laptop_mac"},        {"linux", "computer"},        {"web", "language"}};
    for (const auto& [name, icon] : kIcons) {
        if (platform == QLatin1String(name)) {
            return QString::fromLatin1(icon);
        }
    }
    return QStringLiteral("devices");
}

bool LoginDevicesPageState::hasOthers() const {
    // Rows of an earlier load stay in the model during a reload and after a failure, so rows alone
    // do not suffice: the answer is false in both states.
    return !_loading && _error.isEmpty() &&
           std::any_of(_model.rows().begin(), _model.rows().end(),
                       [](const auto& row) { return !row.current; });
}

void LoginDevicesPageState::show(const QString& text) {
    if (_notices) {
        _notices->show(text);
    }
}

void LoginDevicesPageState::markRevoking(std::optional<QString> id) {
    // No value means idle, an id means that one session, and an empty string means all others.
    _revoking = std::move(id);
    std::vector<LoginSessionRow> rows = _model.rows();
    for (LoginSessionRow& row : rows) {
        // The isEmpty() test keeps rows without an id from matching the empty marker that stands
        // for all others.
        row.revoking = _revoking && !_revoking->isEmpty() && row.id == *_revoking;
    }
    _model.update(std::move(rows));
    emit changed();
}

void LoginDevicesPageState::reload() {
    QCoro::connect(load(), this, [] {});
}

OwnedTask<void> LoginDevicesPageState::load() {
    const QPointer<LoginDevicesPageState> self(this);
    // A load that is overtaken returns without resetting _loading; the newer one, holding the
    // higher number, does that when it finishes.
    const int generation = ++_generation;
    _loading = true;
    _error.clear();
    emit changed();
    // This copy of the shared pointer keeps the client alive through the await even if the page is
    // destroyed.
    const auto client = _client;
    std::vector<json::Json> records;
    std::exception_ptr failure;
    try {
        auto listing = client->loginSessions();
        records = co_await std::move(listing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || generation != _generation) {
        co_return;
    }
    _loading = false;
    if (failure) {
        // The model is left as it was, so the error can stand beside older rows.
        _error = messageOf(failure, kLoadFailed);
    } else {
        _records = std::move(records);
        std::vector<LoginSessionRow> rows;
        for (std::size_t i = 0; i < _records.size(); ++i) {
            LoginSessionRow row = LoginSessionRow::fromJson(_records[i], static_cast<int>(i));
            // Rows are built afresh here, so the flag is set again from _revoking; otherwise a
            // reload during a sign-out would lose it.
            row.revoking = _revoking && !_revoking->isEmpty() && row.id == *_revoking;
            rows.push_back(std::move(row));
        }
        _model.update(std::move(rows));
    }
    emit changed();
}

QString LoginDevicesPageState::revokeQuestion(int row) const {
    if (row < 0 || row >= _model.rowCount()) {
        return {};
    }
    return _model.rows()[static_cast<std::size_t>(row)].title +
           QStringLiteral(" 将立即失去当前登录状态，其他设备不受影响。");
}

void LoginDevicesPageState::revokeAt(int row) {
    QCoro::connect(revoke(row), this, [] {});
}

void LoginDevicesPageState::revokeAllOthers() {
    QCoro::connect(revokeOthers(), this, [] {});
}

OwnedTask<void> LoginDevicesPageState::revoke(int index) {
    // _revoking also holds a value during revokeOthers(), so the two kinds of sign-out exclude
    // each other.
    if (_revoking || index < 0 || index >= _model.rowCount()) {
        co_return;
    }
    // A copy, because markRevoking() and load() both replace the model's rows while the title and
    // id are still needed.
    const LoginSessionRow row = _model.rows()[static_cast<std::size_t>(index)];
    if (row.current || row.id.isEmpty()) {
        co_return;
    }
    const QPointer<LoginDevicesPageState> self(this);
    const auto client = _client;
    markRevoking(row.id);
    try {
        // QUuid::fromString() gives a null UUID for malformed text. Throwing inside the try turns
        // that into the usual failure notice, and the client is not called.
        if (QUuid::fromString(row.id).isNull()) {
            throw std::invalid_argument("the session id is not a UUID");
        }
        auto revoking = client->revokeLoginSession(row.id);
        co_await std::move(revoking);
        if (self) {
            // The notice comes before the reload, and load() catches a failed listing itself, so
            // that failure shows as the page's error and not as a failed sign-out.
            show(row.title + QStringLiteral(" 已下线"));
            auto reloading = load();
            co_await std::move(reloading);
        }
    } catch (...) {
        if (self) {
            show(messageOf(std::current_exception(), kRevokeFailed));
        }
    }
    if (self) {
        // Runs after success and failure alike; without it the guard at the top would refuse
        // further sign-outs.
        markRevoking(std::nullopt);
    }
}

OwnedTask<void> LoginDevicesPageState::revokeOthers() {
    if (_revoking) {
        co_return;
    }
    const QPointer<LoginDevicesPageState> self(this);
    const auto client = _client;
    // The empty string makes revokingOthers() true and leaves the single rows unflagged.
    markRevoking(QString());
    try {
        auto revokingOthers = client->revokeOtherLoginSessions();
        co_await std::move(revokingOthers);
        if (self) {
            show(QStringLiteral("其他登录设备已全部下线"));
            // The marker stays set until this reload ends, so the old rows cannot be used for
            // another sign-out meanwhile.
            auto reloadingAll = load();
            co_await std::move(reloadingAll);
        }
    } catch (...) {
        if (self) {
            show(messageOf(std::current_exception(), kRevokeOthersFailed));
        }
    }
    if (self) {
        markRevoking(std::nullopt);
    }
}

}  // namespace corvena::ui
