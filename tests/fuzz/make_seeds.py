#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (run from any folder; rewrites corpus/)."""
import base64
import hashlib
import json
import os
import struct

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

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
