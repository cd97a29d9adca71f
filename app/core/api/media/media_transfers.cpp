/*
 * Keeps the transfer settings and the one storage HTTP client that the media areas share, built on
 * first use from those settings.
 */
#include "core/api/media/media_transfers.h"

#include "core/api/api_client.h"
#include "core/api/media/storage_transfer.h"

namespace corvena::api {

MediaTransfers::MediaTransfers() = default;
MediaTransfers::~MediaTransfers() = default;

void MediaTransfers::configureMediaTransfers(MediaTransferOptions options) {
    // _transferClock dereferences the clock unchecked, so it must never be null.
    if (!options.clock) {
        options.clock = Clock::system();
    }
    _transferOptions = std::move(options);
    // The next transfer builds a client with the new TLS settings; holders of the old one keep it
    // alive.
    _transfer.reset();
}

RuvexApiClient& MediaTransfers::_client() {
    // The media areas exist only as bases of the client.
    return dynamic_cast<RuvexApiClient&>(*this);
}

const RuvexApiClient& MediaTransfers::_client() const {
    // Works only on a fully built client, so not from this class's constructor or destructor.
    return dynamic_cast<const RuvexApiClient&>(*this);
}

StorageHosts MediaTransfers::_storageHosts() const {
    return StorageHosts::fromConfig(_client().config(), _transferOptions.storagePort);
}

std::shared_ptr<StorageTransfer> MediaTransfers::_storageTransfer() {
    if (!_transfer) {
        _transfer = std::make_shared<StorageTransfer>(_transferOptions.sslConfiguration);
    }
    return _transfer;
}

}  // namespace corvena::api
