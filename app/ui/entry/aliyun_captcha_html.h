#pragma once

#include <QString>

namespace corvena::ui {

// The CAPTCHA page as one HTML document. The server's values reach the page
// only as JSON data in a script element of type "application/json", which the
// page's fixed scripts parse; no value is ever written into script text.
// `scriptUrl` is the vendor's front-end script (a setting), written as an
// escaped attribute. With the bridge, `window.CaptchaChannel.postMessage`
// forwards texts to the host over Qt's web channel, whose object is
// registered as kCaptchaChannelObject.
QString buildAliyunCaptchaHtml(const QString& prefix, const QString& region, const QString& sceneId,
                               bool withBridge, const QString& scriptUrl);

inline constexpr const char* kCaptchaChannelObject = "captchaHost";

// The JSON text of {"region", "prefix", "sceneId"} as it stands in the page:
// "<", ">", "&", U+2028 and U+2029 written as \uXXXX, so the text can neither
// close its element nor break a script that reads it.
QString captchaConfigJson(const QString& prefix, const QString& region, const QString& sceneId);

// Text safe inside a double- or single-quoted HTML attribute.
QString htmlAttributeEscaped(const QString& text);

}  // namespace corvena::ui
