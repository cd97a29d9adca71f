#pragma once

#include <utility>
#include <vector>

namespace corvena::testserver {

// One exchange in a chat. `daysAgo` > 0: the day that many days back, at
// hour:minute local time; 0: hour hours and minute minutes before now.
// Lines are "<speaker>|<text>" with the speaker an index into the chat's
// members (0 is the signed-in user). Text forms:
//   ">N|text"              a reply to the message N back in this chat
//   "#img:W:H:scene|text"  a picture (text optional)
//   "#file:name|text"      a file (text optional)
//   "#voice:seconds|"      a voice message (a WAV tone of that length)
//   "#video:W:H:scene|text" a video: the camera pans across the painted scene
//   "#bigfile:name|text"   a file above 10 MiB: a ZIP of pictures and a camera raw file
//   "#recalled|text"       a message its sender recalled
//   "#call:kind:outcome:seconds|" a call the speaker placed ("audio" or "video")
//   "#forward:handle:N|"   the last N messages of the direct chat with that
//                          friend (seeded earlier) forwarded as one record
struct Exchange {
    int daysAgo;
    int hour;
    int minute;
    std::vector<const char*> lines;
};

struct ChatScript {
    const char* kind;  // "direct" or "group"
    const char* groupName;
    const char* groupDescription;
    std::vector<const char*> members;  // handles after the signed-in user
    int unread;                        // the newest messages the signed-in user has not read
    std::vector<Exchange> exchanges;   // oldest first
};

struct PostScript {
    const char* author;
    int hoursAgo;
    const char* body;
    std::vector<const char*> pictures;  // "W:H:scene"
    std::vector<const char*> likedBy;
    std::vector<std::pair<const char*, const char*>> comments;  // author, text
};

// The demo world's chats, in the order they are seeded.
const std::vector<ChatScript>& demoChatScripts();

// The demo world's everyday plaza posts.
const std::vector<PostScript>& demoPostScripts();

}  // namespace corvena::testserver
