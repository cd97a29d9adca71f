/*
 * Keeps the message rows of each chat as sealed page files, named by the SHA-256 of their content
 * and listed in an index file that has a backup beside it. A write never changes a page in place:
 * it writes new pages, then the backup, then the index, so an interruption leaves an index whose
 * pages still exist. Reading starts from the cached or loaded index and falls back to the backup's
 * version of a page when the current one is damaged. The public calls run through _chain, and the
 * coroutines check _life after a wait before they touch the store again. Page files that no
 * generation lists are removed after a write or when the index is first loaded.
 */
#include "core/e2ee/message_history_store.h"

#include <cxxabi.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <numeric>
#include <typeinfo>
#include <unordered_map>

#include "core/e2ee/message_history_rows.h"

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#include "core/base/crypto.h"
#include "core/base/errors.h"
#include "core/e2ee/e2ee_worker.h"
#include "core/e2ee/secure_history_cipher.h"

namespace corvena::e2ee {

using json::Json;

namespace {

constexpr const char* kIndexDigestMismatch = "消息历史索引摘要不匹配";
constexpr const char* kIndexInvalid = "消息历史索引格式无效";
constexpr const char* kEntryInvalid = "消息历史分页索引无效";
constexpr const char* kPageDigestMismatch = "消息历史分页长度或摘要不匹配";
constexpr const char* kPageCountMismatch = "消息历史分页条数不匹配";
constexpr const char* kRowIdentityInvalid = "消息历史记录身份无效";

// The exception is rethrown to reach its dynamic type. __cxa_demangle returns a malloc'ed buffer
// that has to go to std::free; when it fails, the mangled name is used and free gets a null
// pointer, which is allowed.
QString typeName(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        int status = 0;
        const char* mangled = typeid(failure).name();
        char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
        const QString name = QString::fromUtf8(status == 0 && readable ? readable : mangled);
        std::free(readable);
        return name;
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

// A missing member and one that is not a string both give an empty QString, so callers that must
// tell them apart have to look at the member themselves.
QString textOf(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? QString::fromStdString(found->get<std::string>())
                                                       : QString();
}

// Reads decimal text only. {"sequence": "5"} gives 5, whereas {"sequence": 5} counts as a row
// without a sequence.
std::optional<BigInt> sequenceOf(const Json& row) {
    const auto found = row.find("sequence");
    if (found == row.end() || !found->is_string()) {
        return std::nullopt;
    }
    return parseBigInt(found->get_ref<const std::string&>());
}

// Serves "min", "max" and "cutoff" of the index. Pages of unsequenced rows store null bounds,
// which come back as none, and so the cutoff rules in upsertNow pass them by.
std::optional<BigInt> boundOf(const Json& entry, const char* key) {
    const auto found = entry.find(key);
    if (found == entry.end() || !found->is_string()) {
        return std::nullopt;
    }
    return parseBigInt(found->get_ref<const std::string&>());
}

// Page hashes become file names, so the index check and the code that deletes pages test their
// form here first.
bool isLowerHex64(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^[a-f0-9]{64}$"));
    return pattern.match(text).hasMatch();
}

// A failure the backup generation may stand in for: a damaged or missing file.
bool recoverable(const std::exception_ptr& error) {
    // Malformed data, a wrong JSON shape and an unreadable file qualify. Other failures, such as
    // the StateException of a store that is gone, do not: older rows would not cure them.
    try {
        std::rethrow_exception(error);
    } catch (const FormatException&) {
        return true;
    } catch (const TypeException&) {
        return true;
    } catch (const StorageException&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Initializer lists stay out of coroutine bodies: GCC 12 may destroy their
// elements twice there.
Json newIndex() {
    // The state of a chat with nothing stored. It has neither "cutoff", "cursor" nor "retired", so
    // readers of those members need a default.
    return Json{{"version", 1}, {"pages", Json::array()}, {"cursorKnown", false}};
}

// A page as its worker step left it: written, and what the index says of it.
struct SealedPage {
    QString hash;
    qsizetype bytes = 0;
    std::size_t count = 0;
    Json min;
    Json max;
};

Json pageEntry(const QString& bucket, const SealedPage& page) {
    return Json{{"id", bucket.toStdString()},
                {"hash", page.hash.toStdString()},
                {"bytes", page.bytes},
                {"count", page.count},
                {"encrypted", true},
                {"min", page.min},
                {"max", page.max}};
}

// The number of the "s-" bucket of a sequence.
BigInt bucketNumber(const BigInt& sequence) {
    // Sequences 1 to kPageRows fall into bucket 0 and kPageRows + 1 opens bucket 1. Zero and
    // negative sequences are held in bucket 0. A different kPageRows would send a sequence to
    // another bucket than the one its stored page is named after.
    const BigInt bucket = (sequence - 1) / MessageHistoryStore::kPageRows;
    return bucket < 0 ? BigInt(0) : bucket;
}

// The id of a row as UTF-8; empty when it has none.
const std::string& idOf(const Json& row) {
    // The result refers into the row or to the shared empty string, so it must be used or copied
    // before the row is moved.
    static const std::string none;
    const auto found = row.find("id");
    return found != row.end() && found->is_string() ? found->get_ref<const std::string&>() : none;
}

// The rows in the order of _compareHistoryRows, with each sequence read once
// instead of at every comparison.
void sortHistoryRows(std::vector<Json>& rows) {
    // Positions are sorted instead of rows, and the rows are then moved once into their final
    // order. Sequences compare as numbers: "9" comes before "10", which a text comparison would
    // reverse.
    struct Key {
        std::optional<BigInt> sequence;
        QString id;  // only when some row has no sequence: ids decide then
    };
    std::vector<Key> keys;
    keys.reserve(rows.size());
    bool allSequenced = true;
    for (const auto& row : rows) {
        keys.push_back(Key{sequenceOf(row), {}});
        allSequenced = allSequenced && keys.back().sequence;
    }
    if (!allSequenced) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            keys[i].id = textOf(rows[i], "id");
        }
    }
    std::vector<std::size_t> order(rows.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    // Stable, so rows with equal keys keep the order in which they came.
    std::stable_sort(order.begin(), order.end(), [&keys](std::size_t a, std::size_t b) {
        const Key& left = keys[a];
        const Key& right = keys[b];
        if (left.sequence && right.sequence) {
            return *left.sequence < *right.sequence;
        }
        return left.id < right.id;
    });
    std::vector<Json> sorted;
    sorted.reserve(rows.size());
    for (const std::size_t at : order) {
        sorted.push_back(std::move(rows[at]));
    }
    rows = std::move(sorted);
}

// Work that outlived its store stops at its next step.
void alive(const std::weak_ptr<int>& life) {
    // Callers copy _life into a weak pointer before their first wait and ask here after a wait.
    // Without that, a coroutine resumed after the store's destruction would touch freed members.
    if (life.expired()) {
        throw StateException("Message history store is gone");
    }
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    // A missing file is reported as StorageException, the type that lets _readRecovering turn to
    // the backup.
    if (!file.open(QIODevice::ReadOnly)) {
        throw StorageException("Cannot read " + path.toStdString() + ": " + file.errorString().toStdString());
    }
    return file.readAll();
}

void removeFile(const QString& path) {
    QFile::remove(path);
}

}  // namespace

// The base class is initialized before the members, so `page` still holds its text when the
// message is built and is moved only afterwards.
HistoryPageFailure::HistoryPageFailure(QString page, std::optional<QString> olderPage,
                                       std::exception_ptr error)
    : std::runtime_error(
          (QStringLiteral("HistoryPageFailure(") + page + QStringLiteral(", ") + typeName(error) + u')')
              .toStdString()),
      _page(std::move(page)),
      _olderPage(std::move(olderPage)),
      _error(std::move(error)) {}

MessageHistoryStore::MessageHistoryStore(QString cacheNamespace, SecureHistoryCipher& cipher)
    : _namespace(std::move(cacheNamespace)), _cipher(cipher) {}

// --- Paths -----------------------------------------------------------------------------

QString MessageHistoryStore::_root() {
    // The path is remembered only once the folder exists, so a failed creation is tried again at
    // the next call.
    if (_rootPath) {
        return *_rootPath;
    }
    // The first variable that is not empty wins: LOCALAPPDATA, then XDG_DATA_HOME, then
    // .local/share under HOME or, without HOME, under the temporary folder. The namespace enters
    // as a hash, so its characters cannot affect the path.
    QString base = qEnvironmentVariable("LOCALAPPDATA");
    if (base.isEmpty()) {
        base = qEnvironmentVariable("XDG_DATA_HOME");
    }
    if (base.isEmpty()) {
        const QString home = qEnvironmentVariable("HOME");
        base = (home.isEmpty() ? QDir::tempPath() : home) + QStringLiteral("/.local/share");
    }
    const QString root = base + QStringLiteral("/Ruvex/message-history/") + _historyStringHash(_namespace);
    if (!QDir().mkpath(root)) {
        throw StorageException("Cannot create the message history folder");
    }
    _rootPath = root;
    return root;
}

// Creates the folder when it is missing. clear and moveAside therefore build the path themselves,
// since they must not create what they remove.
QString MessageHistoryStore::_chat(const QString& chatId) {
    const QString folder = _root() + u'/' + _historyStringHash(chatId);
    if (!QDir().mkpath(folder)) {
        throw StorageException("Cannot create the chat history folder");
    }
    return folder;
}

// --- Codecs ----------------------------------------------------------------------------

QString MessageHistoryStore::_historyStringHash(const QString& text) {
    return crypto::sha256Hex(text.toUtf8());
}

// The file is an object with the index as text in "payload" and the digest of that text in
// "sha256". Hashing the stored text rather than a parsed and dumped copy keeps the digest
// independent of member order. Every refusal here is a FormatException or a TypeException.
Json MessageHistoryStore::_decodeHistoryIndex(const QByteArray& file) {
    const Json wrapper = json::parse(file.toStdString(), kIndexInvalid);
    if (!wrapper.is_object() || !wrapper.contains("payload") || !wrapper["payload"].is_string()) {
        throw TypeException("history index payload must be a text");
    }
    const std::string& payload = wrapper["payload"].get_ref<const std::string&>();
    const auto digest = wrapper.find("sha256");
    if (digest == wrapper.end() || !digest->is_string() ||
        QString::fromStdString(digest->get<std::string>()) !=
            crypto::sha256Hex(QByteArray::fromStdString(payload))) {
        throw FormatException(kIndexDigestMismatch);
    }
    Json index = json::parse(payload, kIndexInvalid);
    if (!index.is_object() || index.value("version", Json()) != Json(1) || !index.contains("pages") ||
        !index["pages"].is_array()) {
        throw FormatException(kIndexInvalid);
    }
    // Ids are "s-" with a bucket number or "u-" with the hash of a row id, the two forms bucketOf
    // produces.
    static const QRegularExpression idPattern(QStringLiteral("^(s-[0-9]+|u-[a-f0-9]{64})$"));
    QSet<QString> seen;
    for (const auto& entry : index["pages"]) {
        if (!entry.is_object()) {
            throw FormatException(kEntryInvalid);
        }
        const auto id = entry.find("id");
        const auto hash = entry.find("hash");
        const auto bytes = entry.find("bytes");
        const auto count = entry.find("count");
        if (id == entry.end() || !id->is_string() || hash == entry.end() || !hash->is_string() ||
            bytes == entry.end() || !bytes->is_number_integer() || count == entry.end() ||
            !count->is_number_integer()) {
            throw FormatException(kEntryInvalid);
        }
        const QString idText = QString::fromStdString(id->get<std::string>());
        // An id may occur once, because upsertNow keys its entries by id and a second one would
        // replace the first. A page holds 1 to kPageRows rows, so an empty page has no valid
        // entry.
        if (!idPattern.match(idText).hasMatch() || seen.contains(idText) ||
            !isLowerHex64(QString::fromStdString(hash->get<std::string>())) ||
            bytes->get<std::int64_t>() < 1 || count->get<std::int64_t>() < 1 ||
            count->get<std::int64_t>() > kPageRows) {
            throw FormatException(kEntryInvalid);
        }
        seen.insert(idText);
    }
    return index;
}

QByteArray MessageHistoryStore::_encodeHistoryIndex(const Json& index) {
    Json stored = index;
    // "needsResync" marks an index that _index took from the backup. It lives in the cache only
    // and must not reach the disk, where it would outlast that state.
    stored.erase("needsResync");
    const std::string payload = stored.dump();
    const Json wrapper = {{"payload", payload},
                          {"sha256", crypto::sha256Hex(QByteArray::fromStdString(payload)).toStdString()}};
    return QByteArray::fromStdString(wrapper.dump());
}

// Each row is dumped straight into the text, without first building an array of them all. A length
// above 1 means a row already follows the bracket and a comma is due; no rows give "[]".
std::string MessageHistoryStore::_encodeHistoryRows(const std::vector<Json>& rows) {
    std::string text = "[";
    for (const auto& row : rows) {
        if (text.size() > 1) {
            text.push_back(',');
        }
        text += row.dump();
    }
    text.push_back(']');
    return text;
}

// Unsequenced pages sort before sequenced ones, and those sort by number: "u-…", "s-9", "s-10".
// The highest sequence bucket thus ends up last, which is where readPageNow starts when no page is
// named.
bool MessageHistoryStore::_compareHistoryBuckets(const QString& a, const QString& b) {
    const bool aSequenced = a.startsWith(u"s-");
    const bool bSequenced = b.startsWith(u"s-");
    if (aSequenced && bSequenced) {
        const auto left = parseBigInt(a.mid(2).toStdString()).value_or(BigInt(0));
        const auto right = parseBigInt(b.mid(2).toStdString()).value_or(BigInt(0));
        return left < right;
    }
    if (aSequenced != bSequenced) {
        return bSequenced;
    }
    return a < b;
}

// sortHistoryRows applies the same rule with the keys read in advance, so a change here has to be
// made there too.
bool MessageHistoryStore::_compareHistoryRows(const Json& a, const Json& b) {
    const auto left = sequenceOf(a);
    const auto right = sequenceOf(b);
    if (left && right) {
        return *left < *right;
    }
    return textOf(a, "id") < textOf(b, "id");
}

// An unsequenced row gets a bucket named after its own id, so a later copy of the same row finds
// the same page again and replaces it or is merged with it.
QString MessageHistoryStore::bucketOf(const Json& row) {
    if (const auto sequence = sequenceOf(row)) {
        return QStringLiteral("s-") + QString::fromStdString(toDecimal(bucketNumber(*sequence)));
    }
    return QStringLiteral("u-") + _historyStringHash(textOf(row, "id"));
}

// The bytes go to a ".partial" file that is then renamed over the target, so a reader finds the
// old content or the new, not a half-written file. A failure removes the partial file and leaves
// the target as it was.
void MessageHistoryStore::_atomicHistoryWrite(const QString& path, const QByteArray& bytes) {
    const QString partial = path + QStringLiteral(".partial");
    const auto fail = [&](const std::string& reason) {
        removeFile(partial);
        throw StorageException("Cannot write " + path.toStdString() + ": " + reason);
    };
    {
        // The enclosing block closes the file before the rename.
        QFile file(partial);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
            fail(file.errorString().toStdString());
        }
        if (file.write(bytes) != bytes.size() || !file.flush()) {
            fail(file.errorString().toStdString());
        }
#ifdef Q_OS_UNIX
        // The data has to reach the disk before the new name does; otherwise a power loss could
        // leave the final name on incomplete content.
        if (::fsync(file.handle()) != 0) {
            fail("fsync failed");
        }
#endif
    }
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(partial.toStdU16String()),
                            std::filesystem::path(path.toStdU16String()), error);
    if (error) {
        fail(error.message());
    }
    removeFile(partial);
}

// --- Reading ---------------------------------------------------------------------------

QCoro::Task<Json> MessageHistoryStore::_index(QString chatId) {
    const std::weak_ptr<int> life = _life;
    if (const auto cached = _indexes.constFind(chatId); cached != _indexes.cend()) {
        co_return *cached;
    }
    const QString folder = _chat(chatId);
    std::exception_ptr lastFailure;
    std::optional<Json> index;
    bool indexUnread = false;
    static constexpr std::array<const char*, 2> kIndexFiles{kIndexFile, kBackupFile};
    for (const char* name : kIndexFiles) {
        const QString path = folder + u'/' + QString::fromLatin1(name);
        if (!QFileInfo::exists(path)) {
            continue;
        }
        try {
            const QByteArray bytes = readFile(path);
            auto decoding = onWorker([bytes] { return _decodeHistoryIndex(bytes); });
            Json decoded = co_await std::move(decoding);
            alive(life);
            // The backup may be a generation behind, so readers learn through needsResync that
            // messages can be missing.
            if (name == std::string_view(kBackupFile)) {
                decoded["needsResync"] = true;
            }
            index = std::move(decoded);
            break;
        } catch (...) {
            // The failure is only noted here, because the next candidate needs a co_await and C++
            // forbids that inside a handler.
            lastFailure = std::current_exception();
            indexUnread = indexUnread || name == std::string_view(kIndexFile);
        }
    }
    if (!index) {
        if (lastFailure) {
            std::rethrow_exception(lastFailure);
        }
        index = newIndex();
    }
    _indexes.insert(chatId, *index);
    // A ".partial" file found at this point belongs to a write that never reached its rename, so
    // nothing refers to it.
    QDirIterator leftovers(folder, {QStringLiteral("*.partial")}, QDir::Files | QDir::Hidden);
    while (leftovers.hasNext()) {
        removeFile(leftovers.next());
    }
    // Pages a damaged index lists stay; a missing one (the first write was
    // killed before it) lists nothing.
    if (!indexUnread) {
        auto sweeping = _removeUnlistedPages(folder, *index);
        co_await std::move(sweeping);
        alive(life);
    }
    co_return *index;
}

// Deletes page files that neither the given index nor the backup lists, whether as a current page
// or as a retired one. It works on its parameters and static helpers alone, which is why it has no
// _life check after its wait.
QCoro::Task<void> MessageHistoryStore::_removeUnlistedPages(QString folder, Json index) {
    QSet<QString> listed;
    const auto list = [&listed](const Json& generation) {
        for (const auto& entry : generation["pages"]) {
            listed.insert(textOf(entry, "hash"));
        }
        // Retired pages were replaced by the write that made this index, and the backup may still
        // need them. An index without the member counts as having none.
        for (const auto& hash : generation.value("retired", Json::array())) {
            if (hash.is_string()) {
                listed.insert(QString::fromStdString(hash.get<std::string>()));
            }
        }
    };
    list(index);
    // A write killed between its backup and its index leaves a backup of
    // the next generation: its pages stay.
    const QString backupPath = folder + u'/' + QString::fromLatin1(kBackupFile);
    if (QFileInfo::exists(backupPath)) {
        std::optional<Json> backup;
        try {
            const QByteArray bytes = readFile(backupPath);
            auto decoding = onWorker([bytes] { return _decodeHistoryIndex(bytes); });
            backup = co_await std::move(decoding);
        } catch (...) {
        }
        if (!backup) {
            // Unsure what it lists: the next write rewrites it, a later open sweeps.
            co_return;
        }
        list(*backup);
    }
    const QStringList pages = QDir(folder).entryList({QStringLiteral("*.page")}, QDir::Files | QDir::Hidden);
    for (const QString& name : pages) {
        // Cuts off ".page", five characters. Files whose remaining name is not a page hash are
        // left alone.
        const QString hash = name.chopped(5);
        if (isLowerHex64(hash) && !listed.contains(hash)) {
            removeFile(folder + u'/' + name);
        }
    }
}

// Reads one page as its index entry describes it: length and digest of the stored bytes, then the
// seal, then the number of rows. The entry must come from a decoded index or from pageEntry, since
// its hash is used as the file name.
QCoro::Task<std::vector<Json>> MessageHistoryStore::_read(QString folder, Json entry) {
    const std::weak_ptr<int> life = _life;
    const QString hash = textOf(entry, "hash");
    const QByteArray bytes = readFile(folder + u'/' + hash + QStringLiteral(".page"));
    const std::int64_t expectedBytes = entry.value("bytes", std::int64_t(0));
    std::optional<HistoryPageKey> key;
    // The key is fetched before the worker step and copied into it, so the worker does not touch
    // the store. An entry not marked as encrypted is read as plain JSON.
    if (entry.value("encrypted", Json()) == true) {
        key = _cipher.pageKey();
    }
    // One worker step, in UTF-8 throughout: the digest, the seal, the rows.
    auto decoding = onWorker([bytes, expectedBytes, hash, key] {
        // The digest covers the bytes as stored, sealed, just as upsertNow computed it, so damage
        // shows before anything is decrypted.
        if (bytes.size() != expectedBytes || crypto::sha256Hex(bytes) != hash) {
            throw FormatException(kPageDigestMismatch);
        }
        const std::string_view stored(bytes.constData(), std::size_t(bytes.size()));
        return key ? _decodeMessageHistoryRows(key->open(stored)) : _decodeMessageHistoryRows(stored);
    });
    std::vector<Json> rows = co_await std::move(decoding);
    alive(life);
    // The default of -1 matches no size, so an entry without a count fails.
    if (static_cast<std::int64_t>(rows.size()) != entry.value("count", std::int64_t(-1))) {
        throw FormatException(kPageCountMismatch);
    }
    co_return rows;
}

// Tries the page of the given entry, and for a recoverable failure the backup's version of the
// same page. If that does not work either, the caller gets the first failure, which concerns the
// page it asked for.
QCoro::Task<std::vector<Json>> MessageHistoryStore::_readRecovering(QString folder, Json entry,
                                                                    std::function<void()> onRecovery) {
    const std::weak_ptr<int> life = _life;
    std::exception_ptr first;
    try {
        auto reading = _read(folder, entry);
        co_return co_await std::move(reading);
    } catch (...) {
        // Kept for later because the recovery below has to wait, which a handler may not do.
        first = std::current_exception();
    }
    if (!recoverable(first)) {
        std::rethrow_exception(first);
    }
    try {
        const QByteArray bytes = readFile(folder + u'/' + QString::fromLatin1(kBackupFile));
        auto decoding = onWorker([bytes] { return _decodeHistoryIndex(bytes); });
        const Json backup = co_await std::move(decoding);
        alive(life);
        const QString id = textOf(entry, "id");
        const QString hash = textOf(entry, "hash");
        for (const auto& older : backup["pages"]) {
            // The same hash would mean the same file, which has just failed, so only an entry with
            // another hash is worth reading.
            if (textOf(older, "id") == id && textOf(older, "hash") != hash) {
                auto reading = _read(folder, older);
                std::vector<Json> rows = co_await std::move(reading);
                alive(life);
                // Called only after the older rows were read successfully; readPageNow uses it to
                // set needsResync.
                if (onRecovery) {
                    onRecovery();
                }
                co_return rows;
            }
        }
    } catch (...) {
    }
    std::rethrow_exception(first);
}

QCoro::Task<std::optional<HistoryPage>> MessageHistoryStore::readPage(QString chatId,
                                                                      std::optional<QString> page) {
    return _chain.run([this, chatId, page] { return readPageNow(chatId, page); });
}

// Without a page id the last page of the index is read. With pages "s-0" and "s-1" that is "s-1",
// and olderPage names "s-0" for the next call; the first page has no olderPage. An empty chat and
// an unknown id both give no page. Failures to load the index leave as they are, while those of
// the page itself are wrapped in HistoryPageFailure.
QCoro::Task<std::optional<HistoryPage>> MessageHistoryStore::readPageNow(QString chatId,
                                                                         std::optional<QString> page) {
    const std::weak_ptr<int> life = _life;
    auto loading = _index(chatId);
    const Json index = co_await std::move(loading);
    alive(life);
    const Json& pages = index["pages"];
    if (pages.empty()) {
        co_return std::nullopt;
    }
    std::optional<std::size_t> position;
    if (!page) {
        position = pages.size() - 1;
    } else {
        for (std::size_t i = 0; i < pages.size(); ++i) {
            if (textOf(pages[i], "id") == *page) {
                position = i;
                break;
            }
        }
    }
    if (!position) {
        co_return std::nullopt;
    }
    const Json entry = pages[*position];
    const std::optional<QString> olderPage =
        *position == 0 ? std::nullopt : std::optional<QString>(textOf(pages[*position - 1], "id"));
    // Shared with the recovery callback, which may set it while the page is being read.
    auto needsResync = std::make_shared<bool>(index.value("needsResync", Json()) == true);
    try {
        HistoryPage result;
        auto reading = _readRecovering(_chat(chatId), entry, [needsResync] { *needsResync = true; });
        result.rows = co_await std::move(reading);
        alive(life);
        result.olderPage = olderPage;
        const auto cursor = index.find("cursor");
        if (cursor != index.end() && cursor->is_string()) {
            result.cursor = QString::fromStdString(cursor->get<std::string>());
        }
        result.cursorKnown = index.value("cursorKnown", Json()) == true;
        result.needsResync = *needsResync;
        co_return result;
    } catch (...) {
        // Carries olderPage along, so a caller can go on to older history past a page that cannot
        // be read.
        throw HistoryPageFailure(textOf(entry, "id"), olderPage, std::current_exception());
    }
}

// --- Writing ---------------------------------------------------------------------------

QCoro::Task<void> MessageHistoryStore::upsert(QString chatId, std::vector<Json> rows,
                                              std::optional<QString> cursor, bool cursorKnown, BigInt cutoff,
                                              std::function<bool()> current, UpsertOptions options) {
    // The lambda is mutable because it gives its rows away when it runs, so it is good for a
    // single run.
    return _chain.run(
        [this, chatId, rows = std::move(rows), cursor, cursorKnown, cutoff, current, options]() mutable {
            return upsertNow(chatId, std::move(rows), cursor, cursorKnown, cutoff, current, options);
        });
}

// Merges rows into the pages they belong to and drops stored rows with a sequence at or below the
// cutoff. Only buckets with incoming rows or cut by the cutoff are rewritten; other pages keep
// their entry and file. New pages reach the disk before the index that lists them, and replaced
// ones are deleted one write later, or at once when the cutoff was raised.
QCoro::Task<void> MessageHistoryStore::upsertNow(QString chatId, std::vector<Json> rows,
                                                 std::optional<QString> cursor, bool cursorKnown,
                                                 BigInt cutoff, std::function<bool()> current,
                                                 UpsertOptions options) {
    const std::weak_ptr<int> life = _life;
    // Asked here to save the work, and again just before the index files are written, since the
    // answer may change during the waits.
    if (current && !current()) {
        co_return;
    }
    auto loading = _index(chatId);
    const Json old = co_await std::move(loading);
    alive(life);
    const QString folder = _chat(chatId);
    const BigInt oldCutoff = boundOf(old, "cutoff").value_or(BigInt(0));
    const std::function<void()> noRecovery;
    const bool cutoffRaised = cutoff > oldCutoff;

    // Entries by id in index order.
    std::vector<QString> order;
    std::map<QString, Json> entries;
    for (const auto& entry : old["pages"]) {
        const QString id = textOf(entry, "id");
        order.push_back(id);
        entries[id] = entry;
    }

    // Incoming rows by bucket, buckets in the order of their first row.
    std::vector<QString> bucketOrder;
    std::map<QString, std::vector<Json>> buckets;
    const std::string chatText = chatId.toStdString();
    // Rows come in runs of one bucket: the last one's name is kept.
    std::optional<BigInt> lastNumber;
    // Points into `buckets`; std::map keeps its elements in place when others are inserted, so the
    // pointer stays valid through the loop.
    std::vector<Json>* lastBucket = nullptr;
    for (auto& row : rows) {
        const auto sequence = sequenceOf(row);
        // Rows the cutoff covers are skipped before their identity is checked, so a faulty one
        // among them does not fail the call.
        if (sequence && *sequence <= cutoff) {
            continue;
        }
        const auto rowChat = row.find("chatId");
        // One row without an id or of another chat refuses the whole call, before any page has
        // been read or written.
        if (idOf(row).empty() || rowChat == row.end() || !rowChat->is_string() ||
            (rowChat->get_ref<const std::string&>() != chatText && textOf(row, "chatId") != chatId)) {
            throw FormatException(kRowIdentityInvalid);
        }
        std::vector<Json>* target = nullptr;
        if (sequence) {
            BigInt number = bucketNumber(*sequence);
            if (lastBucket && lastNumber == number) {
                target = lastBucket;
            } else {
                const QString bucket = QStringLiteral("s-") + QString::fromStdString(toDecimal(number));
                if (!buckets.contains(bucket)) {
                    bucketOrder.push_back(bucket);
                }
                target = &buckets[bucket];
                lastNumber = std::move(number);
                lastBucket = target;
            }
        } else {
            const QString bucket = bucketOf(row);
            if (!buckets.contains(bucket)) {
                bucketOrder.push_back(bucket);
            }
            target = &buckets[bucket];
        }
        target->push_back(std::move(row));
    }

    // With a cutoff of 10, a page spanning 1 to 10 is dropped whole, and one spanning 8 to 12
    // joins the rewrite with no incoming rows, so that 8 to 10 leave it. The loop runs over
    // `order` because entries are erased from the map on the way.
    for (const QString& id : order) {
        const Json& entry = entries[id];
        const auto max = boundOf(entry, "max");
        const auto min = boundOf(entry, "min");
        if (max && *max <= cutoff) {
            // Without a callback the page is not read at all, so a damaged page does not prevent
            // its removal.
            if (options.onRemovedRows) {
                auto reading = _readRecovering(folder, entry, noRecovery);
                std::vector<Json> removed = co_await std::move(reading);
                alive(life);
                auto purging = options.onRemovedRows(std::move(removed));
                co_await std::move(purging);
                alive(life);
            }
            entries.erase(id);
        } else if (min && *min <= cutoff && !buckets.contains(id)) {
            bucketOrder.push_back(id);
            buckets[id];
        }
    }

    for (const QString& bucket : bucketOrder) {
        // Rows by id (UTF-8) in the order they came: stored ones first, then new ones.
        std::vector<Json> pageRows;
        std::unordered_map<std::string, std::size_t> positions;
        if (const auto existing = entries.find(bucket); existing != entries.end()) {
            auto reading = _readRecovering(folder, existing->second, noRecovery);
            std::vector<Json> stored = co_await std::move(reading);
            alive(life);
            for (auto& row : stored) {
                const auto sequence = sequenceOf(row);
                if (!sequence || *sequence > cutoff) {
                    // The id is copied into the map before the row is moved. A repeated id
                    // overwrites the earlier row at its position, so a page holds each id once.
                    const auto [at, added] = positions.try_emplace(idOf(row), pageRows.size());
                    if (added) {
                        pageRows.push_back(std::move(row));
                    } else {
                        pageRows[at->second] = std::move(row);
                    }
                } else if (options.onRemovedRows) {
                    std::vector<Json> one;
                    one.push_back(std::move(row));
                    auto purging = options.onRemovedRows(std::move(one));
                    co_await std::move(purging);
                    alive(life);
                }
            }
        }
        std::vector<Json>& incoming = buckets[bucket];
        pageRows.reserve(pageRows.size() + incoming.size());
        for (auto& row : incoming) {
            const auto [at, added] = positions.try_emplace(idOf(row), pageRows.size());
            if (added) {
                pageRows.push_back(std::move(row));
            } else if (!options.preserveExisting) {
                pageRows[at->second] = std::move(row);
            }
        }
        incoming.clear();
        // The cutoff can leave a page without rows. Its entry goes, since _decodeHistoryIndex
        // refuses a count of 0.
        if (pageRows.empty()) {
            entries.erase(bucket);
            continue;
        }
        // Sorting, sealing, hashing and writing the page are one worker step, in UTF-8.
        const HistoryPageKey key = _cipher.pageKey();
        const QString pageFolder = folder;
        auto sealing = onWorker([pageRows = std::move(pageRows), key, pageFolder]() mutable {
            sortHistoryRows(pageRows);
            const std::string sealed = key.seal(_encodeHistoryRows(pageRows));
            // fromRawData does not copy, so `bytes` is valid only while `sealed` lives; hashing
            // and writing therefore end inside this lambda.
            const QByteArray bytes = QByteArray::fromRawData(sealed.data(), qsizetype(sealed.size()));
            // The rows are sorted by now, so the first and last give the bounds. They are null for
            // a row without a sequence.
            SealedPage page{crypto::sha256Hex(bytes), bytes.size(), pageRows.size(),
                            pageRows.front().value("sequence", Json()),
                            pageRows.back().value("sequence", Json())};
            _atomicHistoryWrite(pageFolder + u'/' + page.hash + QStringLiteral(".page"), bytes);
            return page;
        });
        const SealedPage sealed = co_await std::move(sealing);
        alive(life);
        entries[bucket] = pageEntry(bucket, sealed);
    }

    std::vector<QString> ids;
    for (const auto& [id, entry] : entries) {
        ids.push_back(id);
    }
    // The map orders ids as text, with "s-10" before "s-9", so they need the bucket order before
    // they go into the index.
    std::sort(ids.begin(), ids.end(), _compareHistoryBuckets);
    Json pages = Json::array();
    for (const auto& id : ids) {
        pages.push_back(entries[id]);
    }

    const bool oldCursorKnown = old.value("cursorKnown", Json()) == true;
    Json next = Json::object();
    next["version"] = 1;
    next["cutoff"] = toDecimal(cutoff);
    next["pages"] = pages;
    // Once known, the cursor stays known. Its value comes from this call only if the call knows it
    // and preserveExisting does not protect a known one; otherwise the old value is carried over.
    next["cursorKnown"] = cursorKnown || oldCursorKnown;
    if (!cursorKnown || (options.preserveExisting && oldCursorKnown)) {
        next["cursor"] = old.value("cursor", Json());
    } else {
        next["cursor"] = cursor ? Json(cursor->toStdString()) : Json();
    }
    // Names the old pages that this write replaced or dropped. If it turns page A into B, A is
    // listed here and its file stays for the backup; the write after that deletes it.
    Json retired = Json::array();
    for (const auto& entry : old["pages"]) {
        const QString id = textOf(entry, "id");
        const auto now = entries.find(id);
        if (now == entries.end() || textOf(now->second, "hash") != textOf(entry, "hash")) {
            retired.push_back(entry["hash"]);
        }
    }
    next["retired"] = retired;

    auto encodingOld = onWorker([old] { return _encodeHistoryIndex(old); });
    const QByteArray oldText = co_await std::move(encodingOld);
    alive(life);
    auto encodingNew = onWorker([next] { return _encodeHistoryIndex(next); });
    const QByteArray newText = co_await std::move(encodingNew);
    alive(life);
    // Last point to give up. The index files are still untouched, and new pages already written
    // are unlisted, so a later load sweeps them. Rows already handed to onRemovedRows are not
    // taken back.
    if (current && !current()) {
        co_return;
    }
    // The backup normally keeps the previous generation. After a raised cutoff it gets the new
    // one, or recovery could bring removed rows back. It is written before the index: if the
    // process dies in between, the old index still stands and its pages have not been deleted.
    _atomicHistoryWrite(folder + u'/' + QString::fromLatin1(kBackupFile), cutoffRaised ? newText : oldText);
    _atomicHistoryWrite(folder + u'/' + QString::fromLatin1(kIndexFile), newText);
    // Updated only after both files are written, so a failed write leaves the cache on the old
    // generation, as the index file is.
    _indexes.insert(chatId, next);

    // Deletion comes last, when no index file needs these pages any more. The candidates are the
    // pages retired one write ago. The old index's own pages are spared while the backup lists
    // them, but become candidates after a raised cutoff.
    QSet<QString> live;
    for (const auto& entry : next["pages"]) {
        live.insert(textOf(entry, "hash"));
    }
    QSet<QString> candidates;
    const Json oldRetired = old.contains("retired") ? old["retired"] : Json::array();
    for (const auto& hash : oldRetired) {
        if (hash.is_string()) {
            candidates.insert(QString::fromStdString(hash.get<std::string>()));
        }
    }
    for (const auto& entry : old["pages"]) {
        if (cutoffRaised) {
            candidates.insert(textOf(entry, "hash"));
        } else {
            live.insert(textOf(entry, "hash"));
        }
    }
    for (const auto& hash : candidates) {
        // A candidate the new index lists again is kept.
        if (!live.contains(hash) && isLowerHex64(hash)) {
            removeFile(folder + u'/' + hash + QStringLiteral(".page"));
        }
    }
}

// --- Clearing --------------------------------------------------------------------------

QCoro::Task<void> MessageHistoryStore::clear(QString chatId) {
    // The cached index goes together with the folder; left in place, it would list pages that no
    // longer exist.
    return _chain.run([this, chatId]() -> QCoro::Task<void> {
        _indexes.remove(chatId);
        QDir(_root() + u'/' + _historyStringHash(chatId)).removeRecursively();
        co_return;
    });
}

QCoro::Task<void> MessageHistoryStore::moveAside(QString chatId) {
    return _chain.run([this, chatId]() -> QCoro::Task<void> {
        _indexes.remove(chatId);
        const QString folder = _root() + u'/' + _historyStringHash(chatId);
        const QString aside = folder + QStringLiteral(".unopenable");
        // QDir::rename fails on an existing target, so an earlier copy is deleted first and at
        // most one is kept per chat.
        QDir(aside).removeRecursively();
        if (QFileInfo::exists(folder) && !QDir().rename(folder, aside)) {
            // Nothing may stay behind that the next write would build on.
            QDir(folder).removeRecursively();
        }
        co_return;
    });
}

}  // namespace corvena::e2ee
