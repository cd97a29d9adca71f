/*
 * Fills a QML row model with the account's encryption devices and carries out a revocation or a
 * reset of this device. load() fetches the device list and the current device's id, sorts the
 * devices, formats them into rows and emits changed(). The page takes its confirmation texts by
 * row index and then calls revokeAt(); a successful revoke() runs load() again, so the rows come
 * from the server and are not edited in place. Both coroutines may resume after the page is gone,
 * so they hold a QPointer to it and test that before touching members again.
 */
#include "ui/me/settings/e2ee_devices_page_state.h"

#include <algorithm>

#include "core/api/api_client.h"
#include "core/api/api_exceptions.h"
#include "core/repository/server/api_social_repository.h"
#include "ui/kit/app_notice.h"

namespace corvena::ui {

namespace {

// Rethrows the stored exception to sort it by type: an ApiException supplies its own message,
// while anything else, such as the runtime_error for a lost repository, gives the fallback.
// `failure` must not be null, as std::rethrow_exception has no defined behaviour then.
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

QVariant E2eeDevicesModel::data(const QModelIndex& index, int role) const {
    const E2eeDeviceRow* row = rowAt(index);
    if (row == nullptr) {
        return {};
    }
    switch (role) {
        case DeviceIdRole:
            return row->key;
        case PlatformRole:
            return row->platform;
        case SubtitleRole:
            return row->subtitle;
        case IconRole:
            return row->icon;
        case CurrentRole:
            return row->current;
        default:
            return {};
    }
}

QHash<int, QByteArray> E2eeDevicesModel::roleNames() const {
    // QML delegates bind to these strings, so renaming one breaks them; the row's key goes out as
    // "deviceId".
    return {{DeviceIdRole, "deviceId"},
            {PlatformRole, "platform"},
            {SubtitleRole, "subtitle"},
            {IconRole, "icon"},
            {CurrentRole, "current"}};
}

E2eeDevicesPageState::E2eeDevicesPageState(repository::server::ApiSocialRepository* repository,
                                           AppNotice* notices, QObject* parent)
    : QObject(parent), _repository(repository), _notices(notices) {
    // The empty callback is enough because load() reports its result through changed().
    QCoro::connect(load(), this, [] {});
}

std::vector<api::OlmDeviceBundle> E2eeDevicesPageState::ordered(std::vector<api::OlmDeviceBundle> devices,
                                                                const std::optional<QString>& currentId) {
    if (!currentId) {
        return devices;
    }
    // With C current, seen at 09:00, A at 10:00 and B at 12:00, the result is C, B, A. Devices
    // with equal times compare as equal, and the stable sort then keeps them in the server's
    // order.
    std::stable_sort(devices.begin(), devices.end(), [&](const auto& a, const auto& b) {
        const bool aCurrent = a.deviceId == *currentId;
        const bool bCurrent = b.deviceId == *currentId;
        if (aCurrent != bCurrent) {
            return aCurrent;
        }
        return b.lastSeenAt.toUtc() < a.lastSeenAt.toUtc();
    });
    return devices;
}

// Matches parts of the name whatever the case, so "iOS 17" gives the phone; a platform with
// neither word gets the generic icon.
QString E2eeDevicesPageState::iconFor(const QString& platform) {
    const QString lower = platform.toLower();
    if (lower.contains(QLatin1String("ios"))) {
        return QStringLiteral("phone_iphone");
    }
    if (lower.contains(QLatin1String("desktop"))) {
        return QStringLiteral("desktop_windows");
    }
    return QStringLiteral("devices");
}

QString E2eeDevicesPageState::date(const IsoTime& time) {
    return time.toUtc().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

void E2eeDevicesPageState::show(const QString& text) {
    if (_notices) {
        _notices->show(text);
    }
}

// The pointer leads into the model's own rows, so it must not be kept across a _model.update() or
// an await.
const E2eeDeviceRow* E2eeDevicesPageState::rowAt(int row) const {
    if (row < 0 || row >= _model.rowCount()) {
        return nullptr;
    }
    return &_model.rows()[static_cast<std::size_t>(row)];
}

void E2eeDevicesPageState::reload() {
    QCoro::connect(load(), this, [] {});
}

OwnedTask<void> E2eeDevicesPageState::load() {
    const QPointer<E2eeDevicesPageState> self(this);
    const QPointer<repository::server::ApiSocialRepository> repository = _repository;
    // Numbers this request: if the first load holds 1 and a reload raises the counter to 2, the
    // first finds 1 != 2 when it resumes and leaves rows and error alone.
    const int generation = ++_generation;
    std::vector<api::OlmDeviceBundle> devices;
    std::optional<QString> currentId;
    std::exception_ptr failure;
    try {
        // Thrown inside the try so that a vanished repository ends as the same load error as a
        // failed request.
        if (!repository) {
            throw std::runtime_error("no repository");
        }
        const auto client = repository->client();
        const QString userId = repository->user().id();
        // Both at once.
        auto listing = client->olmDevices(userId);
        auto current = repository->currentOlmDeviceId();
        // A failure of either request fails the whole load. An empty current id is no failure: no
        // row is then marked as current.
        devices = co_await std::move(listing);
        currentId = co_await std::move(current);
    } catch (...) {
        failure = std::current_exception();
    }
    // `self` has to be tested first, because _generation is a member of the page that may be gone.
    if (!self || generation != _generation) {
        co_return;
    }
    // A failed load sets only the error; rows from an earlier success stay, and so does _loaded,
    // which turns true at the first success and is not reset.
    if (failure) {
        _error = messageOf(failure, kLoadFailed);
    } else {
        std::vector<E2eeDeviceRow> rows;
        for (const api::OlmDeviceBundle& device : ordered(std::move(devices), currentId)) {
            rows.push_back(
                E2eeDeviceRow{device.deviceId, device.platform,
                              device.deviceId + QStringLiteral("\n最近活动 ") + date(device.lastSeenAt),
                              iconFor(device.platform), currentId && *currentId == device.deviceId});
        }
        _model.update(std::move(rows));
        _loaded = true;
        _error.clear();
    }
    emit changed();
}

QString E2eeDevicesPageState::confirmTitle(int row) const {
    const E2eeDeviceRow* device = rowAt(row);
    return device == nullptr ? QString()
           : device->current ? QStringLiteral("重置当前加密设备")
                             : QStringLiteral("撤销加密设备");
}

QString E2eeDevicesPageState::confirmText(int row) const {
    const E2eeDeviceRow* device = rowAt(row);
    if (device == nullptr) {
        return {};
    }
    const QString lead =
        device->current
            ? QStringLiteral(
                  "这是你正在使用的本机设备。继续操作将撤销旧密钥并为本机重新生成新的端到端加密身份，"
                  "对方发送新消息时需要重新核实安全密钥。")
            : QStringLiteral("撤销后，该设备将无法再解密新消息。已在本机保存的明文不会被删除。");
    return lead + QStringLiteral("\n\n") + device->platform + QStringLiteral(" · ") + device->key;
}

QString E2eeDevicesPageState::confirmAction(int row) const {
    const E2eeDeviceRow* device = rowAt(row);
    // An invalid row gets the plain revoke label here, whereas the title and text come back empty.
    return device != nullptr && device->current ? QStringLiteral("重置并重新注册") : QStringLiteral("撤销");
}

void E2eeDevicesPageState::revokeAt(int row) {
    QCoro::connect(revoke(row), this, [] {});
}

OwnedTask<void> E2eeDevicesPageState::revoke(int row) {
    const E2eeDeviceRow* found = rowAt(row);
    // One revocation at a time: a call while another runs, or for a row that no longer exists,
    // ends without a signal or notice.
    if (_busy || found == nullptr) {
        co_return;
    }
    // Copied because load() replaces the model's rows during this coroutine, while the device is
    // still needed for the closing notice.
    const E2eeDeviceRow device = *found;
    const QPointer<E2eeDevicesPageState> self(this);
    const QPointer<repository::server::ApiSocialRepository> repository = _repository;
    // Set before the first await, so a second call is already turned away while this one waits.
    _busy = true;
    emit changed();
    bool done = false;
    std::exception_ptr failure;
    try {
        if (!repository) {
            throw std::runtime_error("no repository");
        }
        // The current device goes through the repository's reset, which takes no id; another
        // device is revoked by its id through the client.
        if (device.current) {
            auto resetting = repository->resetCurrentOlmDevice();
            co_await std::move(resetting);
        } else {
            const auto client = repository->client();
            auto revoking = client->revokeOlmDevice(device.key);
            co_await std::move(revoking);
        }
        done = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (done && self) {
        // The page stays busy during the reload, so no new revocation starts on the old rows.
        // load() keeps a failed request in _error, so the success notice still appears then.
        auto reloading = load();
        co_await std::move(reloading);
        if (self) {
            show(device.current ? QStringLiteral("本机加密身份已重置并重新注册")
                                : QStringLiteral("设备已撤销"));
        }
    } else if (self) {
        // Reached only when `done` is false, which means the catch has filled `failure`.
        show(messageOf(failure, kRevokeFailed));
    }
    if (self) {
        _busy = false;
        emit changed();
    }
}

}  // namespace corvena::ui
