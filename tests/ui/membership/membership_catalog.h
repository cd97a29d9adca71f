// The membership catalogue the membership views are shown with (the free
// tier and three paid ones with prices, features and meeting rights), and the
// page that loads a view with its controller.
#pragma once

#include "core/base/json_reader.h"

namespace corvena::testing {

// Parses the text anew on each call, so a test may change its copy without touching another's. The
// tiers differ in the fields they carry: free has no enabled flag and no prices, Plus alone is
// sold by quarter and year, and Pro has neither a features list nor meetingScreenEnabled. A view
// shown with this catalogue therefore meets absent fields beside filled ones.
inline json::Json membershipCatalog() {
    // Prices are in hundredths, so priceMinor 1990 is 19.90. Upload limits count in powers of
    // 1024: Plus has 2147483648 = 2 GB, one more than a signed 32-bit integer holds, so a reader
    // needs 64 bits. Video time is in seconds, 36000 being 10 hours. The raw literal ends at the
    // first closing parenthesis followed by a double quote, so no text in the JSON may end in an
    // ASCII parenthesis.
    return json::parse(R"([
    {"id":"free","displayName":"免费","meetingParticipantLimit":8,"uploadLimitBytes":104857600,"adDailyLimit":3,
     "entitlements":["聊天、动态与群组"]},
    {"id":"plus","displayName":"Plus","enabled":true,"description":"绿色身份标识，大文件与会议时长都更宽裕。",
     "uploadLimitBytes":2147483648,"publicGroupLimit":1,"adDailyLimit":5,"meetingParticipantLimit":50,
     "meetingVideoEnabled":true,"meetingScreenEnabled":true,"meetingVideoSeconds":36000,
     "meetingVideoOverageCoins":20,"standardVideoPerPersonCoins":30,"meetingExtraHourCoins":60,"standardExtraHourCoins":80,
     "groupExpansionOptions":[{"size":100,"costCoins":500}],
     "entitlements":["绿色会员标识","单个文件 2 GB","群会议 50 人"],
     "features":[{"id":"translation","title":"消息翻译","status":"available","description":"一键翻译聊天消息"},
                 {"id":"group_bots","title":"群机器人","status":"planned","description":"群组自动化助手"}],
     "prices":[{"periodCode":"month","enabled":true,"priceMinor":1990},
               {"periodCode":"quarter","enabled":true,"priceMinor":5490,"durationDays":90},
               {"periodCode":"year","enabled":true,"priceMinor":19900,"durationDays":365}]},
    {"id":"pro","displayName":"Pro","enabled":true,"uploadLimitBytes":5368709120,"publicGroupLimit":3,
     "meetingParticipantLimit":200,"meetingVideoEnabled":true,"meetingVideoSeconds":180000,
     "meetingVideoOverageCoins":10,"standardVideoPerPersonCoins":30,"entitlements":["蓝色动态标识","优先客服"],
     "prices":[{"periodCode":"month","enabled":true,"priceMinor":3990}]},
    {"id":"pro_x","displayName":"Pro X","enabled":true,"uploadLimitBytes":10737418240,"publicGroupLimit":10,
     "meetingParticipantLimit":500,"meetingVideoEnabled":true,"meetingScreenEnabled":true,"meetingVideoSeconds":360000,
     "entitlements":["金色动态标识","专属客服","群组扩容折扣"],
     "features":[{"id":"translation","title":"消息翻译","status":"available","description":"一键翻译聊天消息"},
                 {"id":"group_bots","title":"群机器人","status":"available","description":"群组自动化助手"},
                 {"id":"animated_avatar","title":"动态头像","status":"available","description":"让头像动起来"}],
     "prices":[{"periodCode":"month","enabled":true,"priceMinor":9990}]}])",
                       "bad catalogue");
}

// Loads the view named by `view` with `pageController` as its controller.
inline const char* const kControllerPage = R"(
import QtQuick
import Corvena.Ui

Item {
    id: root
    property QtObject pageController
    property string view
    Loader {
        anchors.fill: parent
        Component.onCompleted: setSource(root.view, { controller: root.pageController })
    }
}
)";

}  // namespace corvena::testing
