#pragma once

#include <QSslConfiguration>
#include <QString>
#include <memory>
#include <optional>

#include "core/api/api_requester.h"
#include "core/api/media/storage_hosts.h"
#include "core/base/clock.h"

namespace corvena::api {

class RuvexApiClient;
class StorageTransfer;

// How the client reaches object storage and the CDN. The app leaves these
// unset; tests and local runs point them at a loopback store.
struct MediaTransferOptions {
    // TLS settings of storage transfers; the system's when unset.
    std::optional<QSslConfiguration> sslConfiguration;
    // The port storage URLs may name besides none.
    int storagePort = 443;
    // Deadlines of uploads.
    std::shared_ptr<const Clock> clock = Clock::system();
};

// What the media areas of the client share: the storage HTTP client, the
// storage host rules and the way back to the client they are part of.
class MediaTransfers : public virtual ApiRequester {
public:
    // Replaces the transfer settings; transfers under way keep the old client.
    void configureMediaTransfers(MediaTransferOptions options);

    bool isAllowedUploadHost(const QString& host) const { return _storageHosts().isAllowedUploadHost(host); }
    bool isAllowedMediaHost(const QString& host) const { return _storageHosts().isAllowedMediaHost(host); }
    // The port storage URLs may name besides none (443 outside tests).
    int storagePort() const { return _transferOptions.storagePort; }

protected:
    MediaTransfers();
    ~MediaTransfers() override;

    // The client these areas are joined into; a request under way holds
    // `_client().shared_from_this()` so the client outlives it.
    RuvexApiClient& _client();
    const RuvexApiClient& _client() const;
    StorageHosts _storageHosts() const;
    const Clock& _transferClock() const { return *_transferOptions.clock; }
    std::shared_ptr<const Clock> _sharedTransferClock() const { return _transferOptions.clock; }
    // Made on first use; shared by the transfers started with it.
    std::shared_ptr<StorageTransfer> _storageTransfer();

private:
    MediaTransferOptions _transferOptions;
    std::shared_ptr<StorageTransfer> _transfer;
};

}  // namespace corvena::api
