// libFuzzer entry for the record readers of server JSON and of the app's own
// stored records: the first byte picks the reader, the rest is the JSON text
// (for the history index, the file's bytes). A reader either returns a record
// or refuses with the errors of a bad record; nothing else may happen. What
// is read back from a store must also write out in a form it reads again.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/api/api_exceptions.h"
#include "core/api/records/client_records.h"
#include "core/base/errors.h"
#include "core/base/iso_time.h"
#include "core/base/json_reader.h"
#include "core/chat/chat_preferences.h"
#include "core/e2ee/message_history_store.h"
#include "core/media/attachment_upload_item.h"
#include "core/model/chat_models.h"
#include "core/model/social_models.h"
#include "core/repository/server/chat_row_reader.h"
#include "core/session/saved_account.h"
#include "core/storage/preferences_store.h"

namespace {

using namespace corvena;

struct World {
    QTemporaryDir folder;
    PreferencesStore preferences{folder.filePath(QStringLiteral("preferences.json"))};
    chat::ChatPreferences chatPreferences{preferences, "chat_settings"};
    repository::server::ChatReadingState state;
    repository::server::ChatRowReader reader{
        state, chatPreferences, QStringLiteral("u1"),
        model::MediaHostRules{{QStringLiteral("media.corvena.example")}, QString()}};
};

World& world() {
    static int argc = 1;
    static char name[] = "record_readers_fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    static World instance;
    return instance;
}

constexpr int kReaders = 11;
constexpr int kHistoryIndex = 10;

// A stored form that does not read back would be refused on every later start.
void requireRoundTrip(bool holds) {
    if (!holds) {
        std::abort();
    }
}

void read(std::uint8_t reader, const json::Json& value) {
    switch (reader % kReaders) {
        case 0:
            model::ChatReadState::fromJson(value);
            break;
        case 1:
            model::SocialNotification::fromJson(value);
            break;
        case 2:
            model::SocialNotificationState::fromJson(value);
            break;
        case 3:
            model::SocialNotificationPage::fromJson(value);
            break;
        case 4:
            world().reader._messageFromJson(value);
            break;
        case 5:
            world().reader._chatFromJson(value);
            break;
        case 6:
            if (value.is_string()) {
                if (const auto time = IsoTime::parse(value.get<std::string>())) {
                    const auto again = IsoTime::parse(time->toIsoUtc());
                    requireRoundTrip(again && *again == *time);
                }
            }
            break;
        case 7:
            api::ApiSession::fromJson(value);
            break;
        case 8: {
            const session::SavedAccount account = session::SavedAccount::fromJson(value);
            requireRoundTrip(session::SavedAccount::fromJson(account.toJson()) == account);
            break;
        }
        case 9: {
            const media::AttachmentUploadItem item = media::AttachmentUploadItem::fromJson(value, {});
            (void)item.byteSize();
            (void)item.progress();
            (void)item.toJson();
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    world();
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % kReaders == kHistoryIndex) {
        try {
            e2ee::MessageHistoryStore::_decodeHistoryIndex(QByteArray(text.data(), qsizetype(text.size())));
        } catch (const FormatException&) {
        } catch (const TypeException&) {
        }
        return 0;
    }
    const std::optional<json::Json> value = json::tryParse(text);
    if (!value) {
        return 0;
    }
    try {
        read(data[0], *value);
    } catch (const FormatException&) {
    } catch (const TypeException&) {
    } catch (const api::ApiException&) {
    }
    return 0;
}
