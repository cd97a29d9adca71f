#pragma once

#include <vector>

#include "demo_stickers.h"
#include "sticker_shelf.h"
#include "support/store_backed_server.h"

namespace corvena::apitest {

// The two store-backed accounts, Alice and Bob, on a server whose sticker
// shelf holds the painted packs (the first one animated).
class StickerAccountsTest : public StoreBackedAccountsTest<> {
protected:
    void SetUp() override {
        StoreBackedAccountsTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        packs = testserver::seedStickerPacks(*server);
    }

    testserver::StickerShelf& shelf() { return testserver::StickerShelf::of(*server); }
    const testserver::StickerShelf::Sticker& item(std::size_t pack, std::size_t index) {
        return *shelf().sticker(shelf().pack(packs[pack])->itemIds[index]);
    }
    api::Json stickerJson(std::size_t pack, std::size_t index) {
        return shelf().stickerJson(item(pack, index));
    }

    // How many requests with this method went to exactly this path.
    std::size_t requestsTo(const QByteArray& method, const QString& path) const {
        std::size_t count = 0;
        for (const auto& record : server->log().all()) {
            count += record.method == method && record.path == path ? 1 : 0;
        }
        return count;
    }

    std::vector<QString> packs;
};

}  // namespace corvena::apitest
