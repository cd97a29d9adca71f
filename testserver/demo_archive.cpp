/*
 * Builds a ZIP file in memory in one pass over the entries. Each entry's local header and bytes go
 * to one buffer while its directory record, which points back at that header, collects in a
 * second. The directory is then appended, followed by the end record that tells where it starts.
 * Sizes and offsets are 32 bits wide and the entry count 16, so the archive has to stay below 4
 * GiB and 65536 entries.
 */
#include "demo_archive.h"

#include <array>
#include <cstdint>

namespace corvena::testserver {
namespace {

// The CRC-32 that ZIP expects, one table lookup per byte. The table is built on the first call and
// kept. Empty input gives 0, as the initial and final inversions cancel out.
std::uint32_t crc32(const QByteArray& bytes) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> made{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            }
            made[n] = c;
        }
        return made;
    }();
    std::uint32_t c = 0xffffffffu;
    for (const char byte : bytes) {
        c = table[(c ^ std::uint8_t(byte)) & 0xff] ^ (c >> 8);
    }
    return c ^ 0xffffffffu;
}

// Low byte first, as ZIP wants it: 0x0800 becomes 00 08. Bits above the sixteenth are dropped.
void le16(QByteArray& out, std::uint32_t value) {
    out.append(char(value & 0xff)).append(char((value >> 8) & 0xff));
}

// The low half goes first, so 0x04034b50 comes out as 50 4b 03 04, the "PK" signature.
void le32(QByteArray& out, std::uint32_t value) {
    le16(out, value & 0xffff);
    le16(out, value >> 16);
}

}  // namespace

QByteArray storedZip(const std::vector<std::pair<QString, QByteArray>>& entries) {
    // Flag bit 11 declares names as UTF-8; without it, tools may read Chinese names in an old code
    // page.
    constexpr std::uint32_t kUtf8Names = 0x0800;
    // Years since 1980 sit above bit 9, the month above bit 5, the day below. A fixed date keeps
    // the output identical for the same entries.
    constexpr std::uint32_t kDosDate = (2026 - 1980) << 9 | 10 << 5 | 3;  // 2026-10-03
    constexpr std::uint32_t kDosTime = 14 << 11 | 20 << 5;                // 14:20
    QByteArray archive;
    QByteArray directory;
    for (const auto& [name, bytes] : entries) {
        const QByteArray encodedName = name.toUtf8();
        const std::uint32_t crc = crc32(bytes);
        // Taken before the header is written, so it is the position where this entry's header
        // starts.
        const auto offset = std::uint32_t(archive.size());
        const auto size = std::uint32_t(bytes.size());
        le32(archive, 0x04034b50);
        le16(archive, 20);
        le16(archive, kUtf8Names);
        le16(archive, 0);  // stored
        le16(archive, kDosTime);
        le16(archive, kDosDate);
        le32(archive, crc);
        // Compressed and plain size, equal because the bytes are stored as they are.
        le32(archive, size);
        le32(archive, size);
        le16(archive, std::uint32_t(encodedName.size()));
        le16(archive, 0);
        archive += encodedName;
        archive += bytes;

        le32(directory, 0x02014b50);
        le16(directory, 20);
        le16(directory, 20);
        le16(directory, kUtf8Names);
        le16(directory, 0);
        le16(directory, kDosTime);
        le16(directory, kDosDate);
        le32(directory, crc);
        le32(directory, size);
        le32(directory, size);
        le16(directory, std::uint32_t(encodedName.size()));
        le16(directory, 0);  // extra
        le16(directory, 0);  // comment
        le16(directory, 0);  // disk
        le16(directory, 0);  // internal attributes
        le32(directory, 0);  // external attributes
        le32(directory, offset);
        directory += encodedName;
    }
    // Has to be read before the directory is appended. With no entries it is 0 and the archive is
    // just the 22-byte end record.
    const auto directoryOffset = std::uint32_t(archive.size());
    archive += directory;
    le32(archive, 0x06054b50);
    le16(archive, 0);
    le16(archive, 0);
    le16(archive, std::uint32_t(entries.size()));
    le16(archive, std::uint32_t(entries.size()));
    le32(archive, std::uint32_t(directory.size()));
    le32(archive, directoryOffset);
    le16(archive, 0);
    return archive;
}

}  // namespace corvena::testserver
