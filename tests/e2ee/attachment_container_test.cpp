// The encrypted attachment container: sealing and opening in memory and
// between files, the refusals of damaged containers, and cancellation.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <atomic>

#include "core/api/media/upload_control.h"
#include "core/base/crypto.h"
#include "core/base/errors.h"
#include "core/e2ee/attachment_file_io.h"
#include "core/e2ee/e2ee_attachment_key_vault.h"
#include "core/e2ee/jwe_compact.h"
#include "core/storage/secure_store.h"
#include "support/task_helpers.h"

namespace corvena::e2ee {
namespace {

using testing::waitForTask;

// Gives the same bytes on each run. The division by 7 keeps the sequence from repeating every 256
// bytes, which would make all full chunks equal: byte 0 is 0, while byte 524288, the first of the
// second chunk, is 74898 & 0xFF = 146. Chunks written in the wrong order therefore show up in the
// plaintext comparison.
QByteArray pattern(qsizetype size) {
    QByteArray out(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        out[i] = char((i * 131 + i / 7) & 0xFF);
    }
    return out;
}

// The 32 bytes are 256 bits, which take 43 characters of 6 bits each once the padding is left off.
QString newKey() {
    return QString::fromLatin1(base64UrlNoPad(crypto::randomBytes(32)));
}

// Stands in for the upload's answer: the seal is bound to an attachment whose hash and size are
// those of the container and not of the plaintext. The container passed in must be the one this
// seal produced.
E2eeAttachmentKey descriptorOf(const E2eeAttachmentSeal& seal, const QByteArray& container) {
    return seal.bind(model::MessageAttachment({.name = seal.uploadDraft.name,
                                               .kind = QStringLiteral("file"),
                                               .contentType = QStringLiteral("application/octet-stream"),
                                               .sha256 = crypto::sha256Hex(container),
                                               .byteSize = container.size()}));
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    // A non-fatal check, because the fatal ones return without a value and cannot be used in a
    // function that returns bytes. A file that fails to open reads as empty.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// Truncating matters because tests write to the same path again with shorter content, and old
// bytes would remain at the end. A fatal check here leaves only this helper, not the calling test.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Inputs lie directly in the temporary folder and the code under test gets a subfolder for its
// outputs. The list of staged files then shows only what sealing and opening left behind. It is
// also empty while that subfolder does not exist.
class AttachmentContainerTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return folder.filePath(name); }
    QString staging() const { return folder.filePath(QStringLiteral("staging")); }
    QStringList stagedFiles() const { return QDir(staging()).entryList(QDir::Files); }

    // The draft carries the path and the true size but no bytes, which selects sealing from a
    // file.
    AttachmentDraft fileDraft(const QString& name, const QByteArray& bytes) {
        writeAll(path(name), bytes);
        return AttachmentDraft{
            .name = name, .kind = QStringLiteral("file"), .path = path(name), .byteSize = bytes.size()};
    }

    QTemporaryDir folder;
};

TEST_F(AttachmentContainerTest, ContainersRoundTripInMemoryAndByFile) {
    // An empty file, a single byte, and one byte past one and two full chunks of 524288, giving 1,
    // 1, 2 and 3 chunks.
    for (const qsizetype size : {0, 1, 524289, 1048577}) {
        SCOPED_TRACE(size);
        const QByteArray plaintext = pattern(size);
        const QString key = newKey();
        // Division rounded up: for 524289 it is 1048576 / 524288 = 2. Empty input would come to 0
        // this way but still takes one chunk, so it is set apart.
        const qsizetype chunks = size == 0 ? 1 : (size + 524287) / 524288;

        const E2eeAttachmentSeal inMemory = waitForTask(sealE2eeAttachmentDraft(
            AttachmentDraft{
                .name = QStringLiteral("a.bin"), .kind = QStringLiteral("file"), .bytes = plaintext},
            key, nullptr, staging()));
        // The variable shares its name with the namespace. Name lookup before "::" skips
        // variables, so the size function below is still found.
        const QByteArray container = *inMemory.uploadDraft.bytes;
        EXPECT_FALSE(inMemory.uploadDraft.path);
        EXPECT_EQ(inMemory.chunkCount, chunks);
        EXPECT_EQ(container.size(), container::sealedSize(size));
        // The upload name is worked out from the key, so the draft's own name does not appear in
        // it.
        EXPECT_EQ(inMemory.uploadDraft.name, e2eeTransportName(key));
        EXPECT_EQ(waitForTask(openE2eeAttachmentBytes(container, descriptorOf(inMemory, container))),
                  plaintext);

        // Starts at -1 so that the empty file proves something: its expected 0 can come only from
        // a progress call. It is atomic because progress may be reported from another thread.
        std::atomic<std::int64_t> sealedBytes = -1;
        const E2eeAttachmentSeal byFile = waitForTask(
            sealE2eeAttachmentDraft(fileDraft(QStringLiteral("plain.bin"), plaintext), key, nullptr,
                                    staging(), [&](std::int64_t done, std::int64_t) { sealedBytes = done; }));
        ASSERT_TRUE(byFile.uploadDraft.path);
        const QByteArray fileContainer = readAll(*byFile.uploadDraft.path);
        EXPECT_EQ(sealedBytes, size);
        EXPECT_EQ(byFile.chunkCount, chunks);
        EXPECT_EQ(*byFile.uploadDraft.byteSize, fileContainer.size());
        EXPECT_EQ(byFile.sha256, inMemory.sha256);
        // The two forms are the same format: each opens the other's container.
        EXPECT_EQ(waitForTask(openE2eeAttachmentBytes(fileContainer, descriptorOf(byFile, fileContainer))),
                  plaintext);
        writeAll(path(QStringLiteral("memory.container")), container);
        const QString opened = waitForTask(openE2eeAttachmentFile(
            path(QStringLiteral("memory.container")), descriptorOf(inMemory, container), nullptr, staging()));
        EXPECT_EQ(readAll(opened), plaintext);
        // Both outputs belong to the caller once the task is done. They are removed here so that
        // the check after the loop finds only files the code itself forgot.
        QFile::remove(opened);
        QFile::remove(*byFile.uploadDraft.path);
    }
    EXPECT_TRUE(stagedFiles().isEmpty());
}

TEST_F(AttachmentContainerTest, DamagedContainersAndWrongKeysAreRefused) {
    // One byte more than two full chunks, so the container holds three: enough to swap two and
    // still have a last one in its place.
    const QByteArray plaintext = pattern(1048577);
    const QString key = newKey();
    const E2eeAttachmentSeal seal = waitForTask(sealE2eeAttachmentDraft(
        AttachmentDraft{.name = QStringLiteral("a.bin"), .kind = QStringLiteral("file"), .bytes = plaintext},
        key, nullptr, staging()));
    const QByteArray good = *seal.uploadDraft.bytes;
    const E2eeAttachmentKey descriptor = descriptorOf(seal, good);
    // Each chunk starts with its length as a 4-byte big-endian number. The next chunk begins at
    // the offset plus 4 plus that length, which is how the two offsets below are found.
    const auto chunkAt = [&](qsizetype offset) {
        return qsizetype(qFromBigEndian<quint32>(good.constData() + offset));
    };
    const qsizetype first = container::kMagicBytes;
    const qsizetype second = first + 4 + chunkAt(first);
    const qsizetype third = second + 4 + chunkAt(second);

    QByteArray flipped = good;
    // Changes one character 30 bytes before the end of the second chunk. Putting a letter for a
    // letter leaves the chunk's length as it was, so the framing still parses and the refusal has
    // to come from authentication.
    flipped[second + 4 + chunkAt(second) - 30] =
        flipped[second + 4 + chunkAt(second) - 30] == 'A' ? 'B' : 'A';
    QByteArray reordered = good.left(first);
    // Each chunk moves together with its length prefix, so the framing stays valid. What gives the
    // swap away is the chunk header, as the expected message shows.
    reordered += good.mid(second, third - second) + good.mid(first, second - first) + good.mid(third);
    // Differs from the good descriptor in the key alone, so no other field can be the cause of the
    // refusal.
    E2eeAttachmentKey::Fields otherKey{.key = newKey(),
                                       .chunkCount = descriptor.chunkCount(),
                                       .name = descriptor.name(),
                                       .kind = descriptor.kind(),
                                       .contentType = descriptor.contentType(),
                                       .sha256 = descriptor.sha256(),
                                       .byteSize = descriptor.byteSize()};

    struct Case {
        const char* name;
        QByteArray container;
        E2eeAttachmentKey descriptor;
        // The two readers may meet the same damage at different points, so each has its own
        // expected message. A single trailing byte, for example, is a truncated container in
        // memory but trailing data in a file.
        const char* memoryError;
        const char* fileError;
    };
    // Except for the wrong key, the cases use the descriptor of the undamaged container. The cut
    // at the third offset ends exactly between chunks, leaving two whole chunks where three are
    // expected. The foreign magic is 20 bytes long and replaces the first 20, so everything after
    // it keeps its offset.
    const std::vector<Case> cases = {
        {"flipped byte", flipped, descriptor, "Encrypted file authentication failed",
         "Encrypted file authentication failed"},
        {"cut inside a chunk", good.left(third - 10), descriptor, "Invalid encrypted file chunk",
         "Truncated encrypted file chunk"},
        {"cut after a chunk", good.left(third), descriptor, "Encrypted file chunk count mismatch",
         "Truncated encrypted file"},
        {"reordered chunks", reordered, descriptor, "Invalid encrypted file header",
         "Invalid encrypted file header"},
        {"wrong key", good, E2eeAttachmentKey(otherKey), "Encrypted file authentication failed",
         "Encrypted file authentication failed"},
        {"trailing byte", good + "x", descriptor, "Truncated encrypted file",
         "Encrypted file has trailing data"},
        {"another magic", "CORVENA-E2EE-FILE-1\n" + good.mid(20), descriptor,
         "Invalid encrypted file container", "Invalid encrypted file container"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            waitForTask(openE2eeAttachmentBytes(c.container, c.descriptor));
            ADD_FAILURE() << "opened in memory";
        } catch (const FormatException& refused) {
            EXPECT_STREQ(refused.what(), c.memoryError);
        }
        writeAll(path(QStringLiteral("damaged")), c.container);
        try {
            waitForTask(
                openE2eeAttachmentFile(path(QStringLiteral("damaged")), c.descriptor, nullptr, staging()));
            ADD_FAILURE() << "opened from file";
        } catch (const FormatException& refused) {
            EXPECT_STREQ(refused.what(), c.fileError);
        }
        // A refusal must leave the input as it was and no partial output behind, even when the
        // damage lies in the second chunk and the first was intact.
        EXPECT_EQ(readAll(path(QStringLiteral("damaged"))), c.container);
        EXPECT_TRUE(stagedFiles().isEmpty()) << stagedFiles().join(u' ').toStdString();
    }
}

TEST_F(AttachmentContainerTest, CancellingMidFileLeavesNoOutput) {
    // Four full chunks, so three are still to come when the first one's progress cancels.
    const QByteArray plaintext = pattern(4 * 524288);
    const QString key = newKey();
    for (const bool sealing : {true, false}) {
        SCOPED_TRACE(sealing ? "seal" : "open");
        // A new control for each pass, as the first pass leaves its control cancelled.
        api::UploadControl control;
        // The first chunk's progress cancels on the UI thread and waits for it.
        const TransferProgress cancelAfterFirstChunk = [&control](std::int64_t, std::int64_t) {
            // The blocking call returns only after the cancel has run, so it is in force before
            // the next chunk can start. It would deadlock if progress were reported on the
            // control's own thread, so the work has to run on another one while the wait here
            // keeps handling events.
            QMetaObject::invokeMethod(
                &control, [&control] { control.cancel(); }, Qt::BlockingQueuedConnection);
        };
        if (sealing) {
            EXPECT_THROW(
                waitForTask(sealE2eeAttachmentDraft(fileDraft(QStringLiteral("big.bin"), plaintext), key,
                                                    &control, staging(), cancelAfterFirstChunk)),
                api::UploadCancelledException);
        } else {
            // Sealed without the control, since this pass needs a whole container to open.
            const E2eeAttachmentSeal seal = waitForTask(sealE2eeAttachmentDraft(
                fileDraft(QStringLiteral("big.bin"), plaintext), key, nullptr, staging()));
            const QString containerPath = path(QStringLiteral("big.container"));
            // Moved out of the staging folder, so that the check below counts only what the
            // cancelled opening left.
            QFile::rename(*seal.uploadDraft.path, containerPath);
            const QByteArray container = readAll(containerPath);
            EXPECT_THROW(waitForTask(openE2eeAttachmentFile(containerPath, descriptorOf(seal, container),
                                                            &control, staging(), cancelAfterFirstChunk)),
                         api::UploadCancelledException);
        }
        EXPECT_TRUE(stagedFiles().isEmpty()) << stagedFiles().join(u' ').toStdString();
        EXPECT_TRUE(control.isCancelled());
    }
}

TEST_F(AttachmentContainerTest, FileSealingRefusesBeforeWritingAnything) {
    const AttachmentDraft draft = fileDraft(QStringLiteral("a.mov"), pattern(10));
    AttachmentDraft resized = draft;
    // The file holds 10 bytes, so a draft that claims 11 looks like a file changed since it was
    // picked.
    resized.byteSize = 11;
    AttachmentDraft missing = draft;
    missing.path = path(QStringLiteral("gone"));
    for (const auto& [draftCase, message] : {std::pair{resized, "待加密附件大小已变化，请重新选择"},
                                             std::pair{missing, "文件不存在或不可读，请重新选择"}}) {
        try {
            waitForTask(sealE2eeAttachmentDraft(draftCase, newKey(), nullptr, staging()));
            ADD_FAILURE() << "sealed";
        } catch (const StateException& refused) {
            // The whole text is compared, and it also tells which of the two checks refused the
            // draft.
            EXPECT_STREQ(refused.what(), message);
        }
    }
    // The largest plaintext whose container still fits, and the refusal just past it.
    std::int64_t fits = 0;
    // Finds the limit by halving steps from 2^30 down to 1, keeping a step whenever the container
    // still fits. This relies on the sealed size growing with the plaintext. At the end one more
    // byte would be too much, and the steps can add up to no more than 2^31 - 1.
    for (std::int64_t step = std::int64_t(1) << 30; step > 0; step /= 2) {
        if (container::sealedSize(fits + step) <= container::kMaxBytes) {
            fits += step;
        }
    }
    // Guards the search itself: had no step fitted, the result would be 0 and the test below would
    // check a tiny file.
    EXPECT_GT(fits, 700 * 1024 * 1024);
    QFile sparse(path(QStringLiteral("large.bin")));
    ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
    // Sets the length without writing the content, which avoids producing hundreds of megabytes.
    // The file must really have this size, or the draft could be refused for a changed size
    // instead of a container that is too large.
    ASSERT_TRUE(sparse.resize(fits + 1));
    sparse.close();
    try {
        waitForTask(sealE2eeAttachmentDraft(AttachmentDraft{.name = QStringLiteral("large.bin"),
                                                            .kind = QStringLiteral("file"),
                                                            .path = path(QStringLiteral("large.bin")),
                                                            .byteSize = fits + 1},
                                            newKey(), nullptr, staging()));
        ADD_FAILURE() << "sealed a plaintext whose container is too large";
    } catch (const StateException& refused) {
        EXPECT_STREQ(refused.what(), kSealedAttachmentTooLarge);
    }
    // Covers all three refusals above, before the successful seal below writes its file.
    EXPECT_TRUE(stagedFiles().isEmpty());

    // QuickTime is told apart by the name only when sealing from a file.
    const E2eeAttachmentSeal video =
        waitForTask(sealE2eeAttachmentDraft(AttachmentDraft{.name = QStringLiteral("CLIP.MOV"),
                                                            .kind = QStringLiteral("video"),
                                                            .path = draft.path,
                                                            .byteSize = 10},
                                            newKey(), nullptr, staging()));
    EXPECT_EQ(video.contentType, u"video/quicktime");
    // A successful seal leaves its file to the caller.
    QFile::remove(*video.uploadDraft.path);
}

TEST_F(AttachmentContainerTest, TheVaultDerivesOneKeyPerIdentityFromAStoredRoot) {
    auto store = waitForTask(
        SecureStore::open(path(QStringLiteral("secure.bin")), std::make_shared<InMemoryKeyProvider>()));
    int draws = 0;
    // Counts the draws, so the test can tell a key derived from the stored root from one made of
    // new random bytes.
    const SecureRandomBytes random = [&draws](int count) {
        ++draws;
        return crypto::randomBytes(count);
    };
    E2eeAttachmentKeyVault vault(QStringLiteral("origin:user"), store.get(), random);
    const QString key = waitForTask(vault.keyFor(QStringLiteral("item-1")));
    EXPECT_EQ(key.size(), 43);
    EXPECT_EQ(waitForTask(vault.keyFor(QStringLiteral("item-1"))), key);
    EXPECT_NE(waitForTask(vault.keyFor(QStringLiteral("item-2"))), key);
    // A second vault with the same identity and store has nothing in memory from the first, so an
    // equal key shows that the root was read back from the store.
    E2eeAttachmentKeyVault again(QStringLiteral("origin:user"), store.get(), random);
    EXPECT_EQ(waitForTask(again.keyFor(QStringLiteral("item-1"))), key);
    // Four requests, two items and two vaults took a single draw: the root is random, and the item
    // keys follow from it.
    EXPECT_EQ(draws, 1);
    EXPECT_THROW(waitForTask(vault.keyFor(QString(4097, u'x'))), std::invalid_argument);

    // Overwrites the root with one of 31 bytes, which is valid base64 but the wrong length.
    store->write(again.rootKeyName(), base64UrlNoPad(QByteArray(31, 'r')).toStdString());
    // A new vault, so the damaged root is read from the store and not hidden by one already
    // loaded. It has to be refused: quietly drawing another root would change the keys of all
    // earlier items.
    E2eeAttachmentKeyVault damaged(QStringLiteral("origin:user"), store.get(), random);
    EXPECT_THROW(waitForTask(damaged.keyFor(QStringLiteral("item-1"))), StateException);
}

// Edited copies keep their form and point at the first, unedited draft.
TEST(AttachmentDraftTest, EditsKeepTheFirstOriginalAndTheirForm) {
    const AttachmentDraft first{.name = QStringLiteral("v.mp4"),
                                .kind = QStringLiteral("video"),
                                .path = QStringLiteral("/tmp/v.mp4"),
                                .byteSize = 10};
    const AttachmentDraft cut{.name = QStringLiteral("v2.mp4"),
                              .kind = QStringLiteral("video"),
                              .path = QStringLiteral("/tmp/v2.mp4"),
                              .byteSize = 8,
                              .durationSeconds = 3};
    const AttachmentDraft once = cut.withOriginal(first);
    // The draft passed in already has an original, so the result must point past it to the first
    // one. The paths can tell the two apart, as the draft in between has the path of the cut.
    const AttachmentDraft twice = cut.withOriginal(once).withVideoCover(1500);
    ASSERT_TRUE(twice.original);
    EXPECT_EQ(twice.original->path, first.path);
    EXPECT_EQ(twice.videoCoverMs, 1500);
    EXPECT_EQ(twice.path, cut.path);
    // Size and path stay those of the edited file, and no bytes are loaded into the draft.
    EXPECT_EQ(twice.size(), 8);
    EXPECT_FALSE(twice.bytes);
    EXPECT_EQ(twice.durationSeconds, 3);
    const AttachmentDraft image{
        .name = QStringLiteral("a.png"), .kind = QStringLiteral("image"), .bytes = QByteArray("png")};
    try {
        // Called only for its exception: a video cannot take an image as its original.
        cut.withOriginal(image);
        ADD_FAILURE() << "changed the kind";
    } catch (const std::invalid_argument& refused) {
        EXPECT_STREQ(refused.what(), "媒体编辑不能改变附件类型");
    }
}

}  // namespace
}  // namespace corvena::e2ee
