#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (run from any folder; rewrites corpus/)."""
import base64
import hashlib
import json
import os
import struct
import zlib

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.serialization import pkcs7

HERE = os.path.dirname(os.path.abspath(__file__))
CHAT = "3f2b8c1e-5d4a-4b7c-9e1f-2a3b4c5d6e7f"
GROUP = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d"
USER = "1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f"
HUGE = "9" * 5000  # over the 4096 digits of a big integer


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


def compact(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


# Standard method codec.
def size(n):
    return bytes([n]) if n < 254 else b"\xfe" + struct.pack("<H", n)


def text(s):
    raw = s.encode()
    return b"\x07" + size(len(raw)) + raw


write("method_codec", "null", b"\x00")
write("method_codec", "call_with_map",
      text("show") + b"\x0d\x02" + text("title") + text("hi") + text("count") + b"\x03" + struct.pack("<i", 7))
write("method_codec", "list_of_kinds",
      b"\x0c\x05\x01\x02\x04" + struct.pack("<q", -1) + b"\x06" + b"\x00" * 6 + struct.pack("<d", 1.5)
      + b"\x08\x03abc")
write("method_codec", "success_reply", b"\x00" + text("ok"))
write("method_codec", "error_reply", b"\x01" + text("E") + text("failed") + b"\x00")
write("method_codec", "deep_lists", b"\x0c\x01" * 300 + b"\x00")

# Realtime frames.
write("realtime_frame", "ready", compact({"type": "ready", "userId": "u1", "protocolVersion": 1}))
message = {"state": "local_server", "id": "m1", "chatId": CHAT, "senderId": "u2", "body": "hi @ann example.com",
           "createdAt": "2026-01-02T13:07:00Z", "sequence": "5",
           "sender": {"id": "u2", "handle": "bob", "displayName": "Bob"}}
chat = {"id": CHAT, "title": "Bob", "kind": "direct", "peer": {"id": "u2", "displayName": "Bob"},
        "readState": {"messageSequence": "5", "readSequence": "4", "unreadCount": 1}, "othersReadSequence": "3"}
write("realtime_frame", "message_created",
      compact({"type": "message.created", "eventId": "e1", "message": message, "chat": chat}))
write("realtime_frame", "message_recalled",
      compact({"type": "message.recalled", "message": dict(message, redacted=True, body=""), "chat": chat}))
write("realtime_frame", "chat_read", compact({"type": "chat.read", "chat": chat}))
write("realtime_frame", "group_changed",
      compact({"type": "group.changed", "groupId": GROUP,
               "chat": {"id": GROUP, "title": "G", "kind": "group", "canWrite": True}}))
write("realtime_frame", "profile_updated",
      compact({"type": "profile.updated", "userId": "u2", "displayName": " Bob ", "avatarUrl": "/a.png"}))
# A frame nested 48000 levels deep, under the frame limit.
write("realtime_frame", "nested_48000", '{"type":"chat.read","pad":' + "[" * 48000 + "]" * 48000 + "}")
write("realtime_frame", "read_sequence_5000_digits",
      compact({"type": "chat.read", "chat": dict(chat, readState={"messageSequence": HUGE, "readSequence": HUGE,
                                                                    "unreadCount": 0}, othersReadSequence=HUGE)}))

# Record readers: the first byte picks the reader.
read_state = {"messageSequence": "12", "readSequence": "10", "unreadCount": 2}
notification = {"id": USER, "kind": "follow", "actor": {"id": USER, "handle": "ann", "displayName": "Ann"},
                "sequence": "3", "createdAt": "2026-01-02T10:00:00Z", "readAt": None}
state = {"latestSequence": "3", "revision": "4", "unreadCount": 1}
write("record_readers", "read_state", b"\x00" + compact(read_state).encode())
write("record_readers", "read_state_5000_digits",
      b"\x00" + compact({"messageSequence": HUGE, "readSequence": "1", "unreadCount": 0}).encode())
write("record_readers", "notification", b"\x01" + compact(notification).encode())
write("record_readers", "notification_5000_digits", b"\x01" + compact(dict(notification, sequence=HUGE)).encode())
write("record_readers", "notification_state", b"\x02" + compact(state).encode())
write("record_readers", "notification_state_5000_digits",
      b"\x02" + compact(dict(state, latestSequence=HUGE, revision=HUGE)).encode())
write("record_readers", "notification_page",
      b"\x03" + compact({"items": [notification], "state": state, "nextCursor": "abc"}).encode())
write("record_readers", "message_row", b"\x04" + compact(message).encode())
write("record_readers", "chat_row", b"\x05" + compact(chat).encode())

# Stored records and the sign-in answer, with the hostile values that once got through.
write("record_readers", "time_offset_before_year_1", b"\x06" + compact("0001-01-01T00:00:00+01:00").encode())
write("record_readers", "time_offset_after_year_9999", b"\x06" + compact("9999-12-31T23:59:59-01:00").encode())
api_user = {"id": USER, "handle": "ann", "displayName": "Ann", "paid": False, "bio": "", "avatarUrl": None,
            "backgroundUrl": None}
write("record_readers", "session_far_expiry",
      b"\x07" + compact({"accessToken": "t", "expiresInSeconds": 252288000000, "user": api_user}).encode())
write("record_readers", "session_overflowing_expiry",
      b"\x07" + compact({"accessToken": "t", "expiresInSeconds": 9223372036855, "user": api_user}).encode())
write("record_readers", "saved_account",
      b"\x08" + compact({"origin": "http://127.0.0.1:8080", "token": "t", "expiresAt": "2030-01-01T00:00:00.000Z",
                          "user": api_user}).encode())
write("record_readers", "saved_account_year_10000",
      b"\x08" + compact({"origin": "http://127.0.0.1:8080", "token": "t", "expiresAt": "9999-12-31T23:59:59-01:00",
                          "user": api_user}).encode())
upload = {"chat": CHAT, "name": "v.mp4", "kind": "video", "caption": "", "key": "k", "status": "waiting",
          "byteSize": 1e19, "uploadedBytes": -1e300, "durationSeconds": 9.3e18}
write("record_readers", "upload_record_huge_numbers",
      b"\x09" + compact(dict(upload, parts=[dict(upload, key="p0"), dict(upload, key="p1")])).encode())


def history_index(index):
    payload = compact(index)
    return b"\x0a" + compact({"payload": payload, "sha256": hashlib.sha256(payload.encode()).hexdigest()}).encode()


page = {"id": "s-1", "hash": "a" * 64, "bytes": 10, "count": 1, "encrypted": True}
write("record_readers", "history_index", history_index({"version": 1, "cutoff": "0", "pages": [page],
                                                        "cursorKnown": True, "cursor": None}))
write("record_readers", "history_index_flags_not_booleans",
      history_index({"version": 1, "cutoff": "0", "pages": [dict(page, encrypted="yes")], "cursorKnown": 1,
                     "needsResync": "no"}))

# Text splitter.
write("text_splitter", "mixed",
      "see https://corvena.example/post/" + CHAT + ". (https://example.com/a) @ann #话题 www.example.com:8080/x!")
write("text_splitter", "devices", "打开corvena://security/devices。 mail ann@example.com")
write("text_splitter", "link_then_40000_closers", "https://example.com/a" + ")" * 40000)
write("text_splitter", "labels_30000", "a." * 30000)

# Sealed answers, sealed for the exchange of the fuzz target (status byte 0 is 200).
JTI = "ZnV6empOaS0wMDAwMDAw"
KEY = bytes(range(32))


def b64(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def sealed(status, plaintext):
    header = b64(compact({"alg": "dir", "enc": "A256GCM", "typ": "corvena-response+jwe", "jti": JTI,
                          "status": status}).encode())
    iv = bytes(12)
    sealed_bytes = AESGCM(KEY).encrypt(iv, plaintext.encode(), header.encode())
    return compact({"jwe": ".".join([header, "", b64(iv), b64(sealed_bytes[:-16]), b64(sealed_bytes[-16:])])})


write("sealed_answer", "sealed_ok", b"\x00" + sealed(200, compact({"ok": True})).encode())
write("sealed_answer", "sealed_not_json", b"\x00" + sealed(200, "[" * 1000).encode())
write("sealed_answer", "plain_error", b"\x04" + compact({"message": "no"}).encode())
write("sealed_answer", "plain_success", b"\x00" + compact({"ok": True}).encode())

# Update archives: the first byte picks the signed file list (0), an entry name (1) or a whole zip (2).
# The zips are signed with this test publisher, whose certificate digest the fuzz target pins.
SEED_KEY = b"""-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQglkBAcd7ms2ROpPrZ
He7OZTM1FFgVP6GsUT7Jr9tFmcGhRANCAAToX5b8F1Hv10kI314etxRMKDPnb3m7
NNlbgXMwz4gxS/v9dAnk3iP1Fpvz1Qmt5wZLjNeGxZCq/Lu0fsmSM90/
-----END PRIVATE KEY-----
"""
SEED_CERTIFICATE = b"""-----BEGIN CERTIFICATE-----
MIIBOTCB36ADAgECAgEBMAoGCCqGSM49BAMCMCYxJDAiBgNVBAMMG0NvcnZlbmEg
ZnV6eiBzZWVkIHB1Ymxpc2hlcjAeFw0yNjAxMDEwMDAwMDBaFw00NjAxMDEwMDAw
MDBaMCYxJDAiBgNVBAMMG0NvcnZlbmEgZnV6eiBzZWVkIHB1Ymxpc2hlcjBZMBMG
ByqGSM49AgEGCCqGSM49AwEHA0IABOhflvwXUe/XSQjfXh63FEwoM+dvebs02VuB
czDPiDFL+/10CeTeI/UWm/PVCa3nBkuM14bFkKr8u7R+yZIz3T8wCgYIKoZIzj0E
AwIDSQAwRgIhAKcV2Ludhx3CvXUiU2cmUeI8dy7Rp0RCMgrBwnUPRSlJAiEAhbNV
0BOqHuy1IA3hzjOFUYNshvdb0Bl/Y07mrLeCHU8=
-----END CERTIFICATE-----
"""
FILE = 0o100644
PROGRAM = 0o100755
FOLDER = 0o040755


def signed_list(files):
    """The publisher's CMS signature over the list of the regular files among (name, data, mode, size)."""
    text = b"".join(hashlib.sha256(data).hexdigest().encode() + b" " + str(len(data)).encode() + b" "
                    + name.encode() + b"\n" for name, data, mode, _ in files if mode & 0o170000 == 0o100000)
    key = serialization.load_pem_private_key(SEED_KEY, None)
    certificate = x509.load_pem_x509_certificate(SEED_CERTIFICATE)
    return (pkcs7.PKCS7SignatureBuilder().set_data(text).add_signer(certificate, key, hashes.SHA256())
            .sign(serialization.Encoding.DER, [pkcs7.PKCS7Options.Binary]))


def zip_of(entries):
    """A zip of stored entries made on Unix, as the installer's tests build them; an entry is (name, data,
    mode, declared size or None), and a declared size above 32 bits goes into a zip64 field."""
    out = bytearray()
    directory = bytearray()
    for name, data, mode, declared in entries:
        raw = name.encode()
        offset = len(out)
        crc = zlib.crc32(data)
        size = len(data) if declared is None else declared
        zip64 = size > 0xFFFFFFFF
        extra = struct.pack("<HHQQ", 1, 16, size, len(data)) if zip64 else b""
        version = 45 if zip64 else 20
        stored, declared32 = (0xFFFFFFFF, 0xFFFFFFFF) if zip64 else (len(data), size)
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, version, 0x0800, 0, 0x6000, 0x5A21, crc, stored,
                           declared32, len(raw), len(extra)) + raw + extra + data
        folder = mode & 0o170000 == 0o040000
        directory += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, (3 << 8) | version, version, 0x0800, 0, 0x6000,
                                 0x5A21, crc, stored, declared32, len(raw), len(extra), 0, 0, 0,
                                 (mode << 16) | (0x10 if folder else 0), offset) + raw + extra
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(directory), len(out), 0)
    return bytes(out + directory + end)


def release(files, listed=None):
    """`files` with the signed list of `listed` (by default the same files) at the top."""
    return zip_of([("CorvenaFiles.p7s", signed_list(files if listed is None else listed), FILE, None)] + files)


RELEASE = [("Corvena", b"\x7fELF program", PROGRAM, None), ("CorvenaUpdater", b"\x7fELF updater", PROGRAM, None),
           ("lib/", b"", FOLDER, None), ("lib/data.txt", b"data", FILE, None),
           ("\u8d44\u6e90/\u8bf4\u660e.txt", "\u65b0\u7248\u672c".encode(), FILE, None)]
DEEP = "folder/" * 630
write("update_archive", "list", b"\x00" + b"".join(
    hashlib.sha256(data).hexdigest().encode() + b" " + str(len(data)).encode() + b" " + name.encode() + b"\n"
    for name, data, mode, _ in RELEASE if mode == FILE))
write("update_archive", "list_longest_path", b"\x00" + b"e" * 64 + b" 999999999999 " + b"a/" * 511 + b"ab\n")
write("update_archive", "name_nested", b"\x01lib\\sub/./CON.txt/")
write("update_archive", "name_deep", b"\x01" + DEEP.encode())
write("update_archive", "release", b"\x02" + release(RELEASE))
write("update_archive", "release_folder_without_listed_file", b"\x02" + release(RELEASE + [("empty/", b"", FOLDER, None)]))
write("update_archive", "release_deep_folder_tree", b"\x02" + release(RELEASE + [(DEEP, b"", FOLDER, None)]))
# A file at the longest listed path, 512 folders down, before one that differs from its line.
NESTED = "d/" * 511 + "x"
write("update_archive", "release_nested_file_then_changed_file",
      b"\x02" + release(RELEASE + [(NESTED, b"x", FILE, None), ("last", b"SIGNED", FILE, None)],
                        RELEASE + [(NESTED, b"x", FILE, None), ("last", b"signed", FILE, None)]))
write("update_archive", "release_declared_sizes_overflowing",
      b"\x02" + release(RELEASE + [("one", b"a", FILE, None), ("most", b"b", FILE, 0x7FFFFFFFFFFFFFFF)]))
write("update_archive", "release_with_link", b"\x02" + release(RELEASE + [("lib/evil", b"/etc/passwd", 0o120777, None)]))
