#pragma once

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/base/big_int.h"
#include "core/base/json_reader.h"
#include "core/base/serial_queue.h"

namespace corvena::e2ee {

class SecureHistoryCipher;

// One stored page of a chat's history and the id of the next older page.
struct HistoryPage {
    std::vector<json::Json> rows;
    std::optional<QString> olderPage;
    std::optional<QString> cursor;
    bool cursorKnown = false;
    // The index or this page came from the previous generation: the caller
    // must not trust its sync positions.
    bool needsResync = false;
};

// A listed page could not be read. `olderPage` lets the caller skip it and
// go on with older history.
class HistoryPageFailure : public std::runtime_error {
public:
    HistoryPageFailure(QString page, std::optional<QString> olderPage, std::exception_ptr error);

    const QString& page() const { return _page; }
    const std::optional<QString>& olderPage() const { return _olderPage; }
    const std::exception_ptr& error() const { return _error; }

private:
    QString _page;
    std::optional<QString> _olderPage;
    std::exception_ptr _error;
};

// The named arguments of an upsert: who takes the rows that leave the
// history at or below the cutoff, and whether stored rows win over new ones.
struct HistoryUpsertOptions {
    std::function<QCoro::Task<void>(std::vector<json::Json>)> onRemovedRows;
    bool preserveExisting = false;
};

// The account's encrypted on-disk message history: per chat, pages of at
// most 500 rows sealed by the history cipher and named by their digest, an
// index of the pages and a backup of the previous index generation, so that
// a damaged index or page falls back to the last good state. Every operation
// runs after the previous one on one chain. Construction does no I/O.
class MessageHistoryStore {
public:
    static constexpr int kPageRows = 500;
    static constexpr const char* kIndexFile = "index.json";
    static constexpr const char* kBackupFile = "index.backup.json";

    using UpsertOptions = HistoryUpsertOptions;

    MessageHistoryStore(QString cacheNamespace, SecureHistoryCipher& cipher);

    const QString& cacheNamespace() const { return _namespace; }

    // Writes `rows` into their pages and advances the chat's index. Nothing
    // when `current` answers false before the start; a `current` that turns
    // false before the index writes leaves the index as it was.
    QCoro::Task<void> upsert(QString chatId, std::vector<json::Json> rows, std::optional<QString> cursor,
                             bool cursorKnown, BigInt cutoff, std::function<bool()> current,
                             UpsertOptions options = {});
    // The newest page, or the page with that id; none when the chat has no
    // such page. A listed page that cannot be read throws HistoryPageFailure.
    QCoro::Task<std::optional<HistoryPage>> readPage(QString chatId,
                                                     std::optional<QString> page = std::nullopt);
    // Forgets the chat's index and deletes its folder.
    QCoro::Task<void> clear(QString chatId);
    // Moves the chat's folder aside (replacing what an earlier move left) so
    // the chat starts a new history; for pages no key here opens.
    QCoro::Task<void> moveAside(QString chatId);

    // The account folder and one chat's folder.
    QString _root();
    QString _chat(const QString& chatId);

    // Index files: {"payload": JSON text of the index, "sha256": its digest}.
    static json::Json _decodeHistoryIndex(const QByteArray& file);
    static QByteArray _encodeHistoryIndex(const json::Json& index);
    static std::string _encodeHistoryRows(const std::vector<json::Json>& rows);
    static QString _historyStringHash(const QString& text);
    // Bucket order: "s-" ids by number after every other id; others by text.
    static bool _compareHistoryBuckets(const QString& a, const QString& b);
    static bool _compareHistoryRows(const json::Json& a, const json::Json& b);
    static QString bucketOf(const json::Json& row);
    // Writes through "<path>.partial", flushed to disk, renamed over `path`.
    static void _atomicHistoryWrite(const QString& path, const QByteArray& bytes);

private:
    QCoro::Task<json::Json> _index(QString chatId);
    // Removes the pages that neither the index nor the backup lists: what a
    // write killed before its index left behind.
    static QCoro::Task<void> _removeUnlistedPages(QString folder, json::Json index);
    QCoro::Task<std::vector<json::Json>> _read(QString folder, json::Json entry);
    QCoro::Task<std::vector<json::Json>> _readRecovering(QString folder, json::Json entry,
                                                         std::function<void()> onRecovery);
    QCoro::Task<void> upsertNow(QString chatId, std::vector<json::Json> rows, std::optional<QString> cursor,
                                bool cursorKnown, BigInt cutoff, std::function<bool()> current,
                                UpsertOptions options);
    QCoro::Task<std::optional<HistoryPage>> readPageNow(QString chatId, std::optional<QString> page);

    QString _namespace;
    SecureHistoryCipher& _cipher;
    std::optional<QString> _rootPath;
    QHash<QString, json::Json> _indexes;
    SerialQueue _chain;
    std::shared_ptr<int> _life = std::make_shared<int>(0);
};

}  // namespace corvena::e2ee
