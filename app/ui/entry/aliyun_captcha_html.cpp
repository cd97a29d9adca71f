/*
 * Builds the CAPTCHA page by joining fixed HTML blocks around a JSON element and the vendor
 * script's address. The order matters: the JSON element stands ahead of the scripts that parse it
 * by id, then come the settings script, the vendor script and the boot script that starts the
 * widget. The page reports to its host in prefixed texts (error:, param:, ready:1), and the boot
 * script defines window functions through which the widget can be finished, reset or destroyed
 * from outside.
 */
#include "ui/entry/aliyun_captcha_html.h"

#include <nlohmann/json.hpp>

namespace corvena::ui {

namespace {

// Fixed text only: the page's values come from the JSON element.
constexpr const char* kHead = R"HTML(<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1, maximum-scale=1, user-scalable=no">
<style>
html, body {
  margin: 0; padding: 0; width: 100%; height: 100%; overflow: hidden;
  background: #ffffff; color: #252b47;
  font: 15px system-ui, -apple-system, "Segoe UI", "Noto Sans CJK SC", sans-serif;
}
.captcha-wrap {
  width: 100%; height: 100%; display: flex; flex-direction: column;
  align-items: center; justify-content: center;
}
#captcha-element { width: 320px; max-width: 100%; margin: 0 auto; }
#captcha-button { display: none; }
</style>
)HTML";

// Texts posted before the channel is up wait for it.
constexpr const char* kBridge = R"HTML(<script src="qrc:///qtwebchannel/qwebchannel.js"></script>
<script>
(function () {
  var waiting = [];
  var host = null;
  window.CaptchaChannel = {
    postMessage: function (text) {
      var message = String(text);
      if (host) {
        host.postMessage(message);
      } else {
        waiting.push(message);
      }
    }
  };
  if (window.qt && window.qt.webChannelTransport && typeof window.QWebChannel === 'function') {
    new QWebChannel(window.qt.webChannelTransport, function (channel) {
      host = channel.objects.captchaHost || null;
      if (!host) {
        return;
      }
      var pending = waiting;
      waiting = [];
      pending.forEach(function (message) { host.postMessage(message); });
    });
  }
})();
</script>
)HTML";

// Has to run before the vendor script, which is loaded right after it, so that
// window.AliyunCaptchaConfig is already set by then.
constexpr const char* kConfig = R"HTML(<script>
(function () {
  var config = JSON.parse(document.getElementById('captcha-config').textContent);
  window.AliyunCaptchaConfig = { region: String(config.region), prefix: String(config.prefix) };
})();
</script>
)HTML";

// The booted flag keeps a second run from starting another widget. captchaVerifyCallback posts the
// first non-empty parameter and leaves its promise open in pendingResolve until
// __finishAliyunCaptcha(ok) or the destroy function settles it. submitted blocks further
// parameters until __resetAliyunCaptcha clears it; that function only tears down and returns
// 'reload', so a new widget takes a fresh page load. The window functions are defined before the
// check for initAliyunCaptcha, so they exist even when the vendor script did not load.
constexpr const char* kBody = R"HTML(</head>
<body>
<div class="captcha-wrap">
<div id="captcha-element"></div>
<button id="captcha-button" type="button" tabindex="-1" aria-hidden="true"></button>
</div>
<script>
(function () {
  if (window.__aliyunCaptchaBooted) {
    return;
  }
  window.__aliyunCaptchaBooted = true;
  var config = JSON.parse(document.getElementById('captcha-config').textContent);
  var submitted = false;
  var pendingResolve = null;

  function post(text) {
    if (window.CaptchaChannel && typeof window.CaptchaChannel.postMessage === 'function') {
      window.CaptchaChannel.postMessage(String(text));
    }
  }
  function fail(text) {
    post('error:' + text);
  }
  function container() {
    return document.getElementById('captcha-element');
  }
  function cleanupLayers() {
    ['aliyunCaptcha-mask', 'aliyunCaptcha-window-popup'].forEach(function (id) {
      var node = document.getElementById(id);
      if (node && node.parentNode) {
        node.parentNode.removeChild(node);
      }
    });
  }
  function settle(result) {
    var resolve = pendingResolve;
    pendingResolve = null;
    if (resolve) {
      resolve(result);
    }
  }
  function deliver(param) {
    if (submitted || typeof param !== 'string' || param.length === 0) {
      return;
    }
    submitted = true;
    post('param:' + param);
  }

  window.__destroyAliyunCaptcha = function () {
    settle({ captchaResult: true, bizResult: false });
    var instance = window.__aliyunCaptcha;
    if (instance && typeof instance.destroyCaptcha === 'function') {
      try {
        instance.destroyCaptcha();
      } catch (ignored) {
      }
    }
    window.__aliyunCaptcha = null;
    cleanupLayers();
    var element = container();
    if (element) {
      element.innerHTML = '';
    }
    return 'destroyed';
  };
  window.__finishAliyunCaptcha = function (ok) {
    settle({ captchaResult: true, bizResult: !!ok });
    return 'done';
  };
  window.__resetAliyunCaptcha = function () {
    submitted = false;
    window.__destroyAliyunCaptcha();
    return 'reload';
  };

  if (typeof window.initAliyunCaptcha !== 'function') {
    fail('验证码脚本加载失败，请点击右上角刷新重试');
    return;
  }
  cleanupLayers();
  container().innerHTML = '';
  window.initAliyunCaptcha({
    SceneId: String(config.sceneId),
    mode: 'embed',
    element: '#captcha-element',
    button: '#captcha-button',
    immediate: true,
    language: 'cn',
    slideStyle: { width: 320, height: 44 },
    captchaVerifyCallback: function (param) {
      deliver(param);
      return new Promise(function (resolve) {
        pendingResolve = resolve;
      });
    },
    onBizResultCallback: function () {},
    getInstance: function (instance) {
      window.__aliyunCaptcha = instance;
      cleanupLayers();
      post('ready:1');
    }
  });
})();
</script>
</body>
</html>
)HTML";

}  // namespace

QString captchaConfigJson(const QString& prefix, const QString& region, const QString& sceneId) {
    nlohmann::ordered_json config;
    config["region"] = region.toStdString();
    config["prefix"] = prefix.toStdString();
    config["sceneId"] = sceneId.toStdString();
    // With ensure_ascii false, dump leaves non-ASCII text as it is, so U+2028 and U+2029 arrive
    // raw and need their own cases below. The replace handler writes U+FFFD for invalid UTF-8,
    // where the default one would throw.
    const QString json =
        QString::fromStdString(config.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    QString escaped;
    // A lower bound: an escaped character grows from one to six.
    escaped.reserve(json.size());
    for (const QChar c : json) {
        switch (c.unicode()) {
            case u'<':
                escaped += QStringLiteral("\\u003c");
                break;
            case u'>':
                escaped += QStringLiteral("\\u003e");
                break;
            case u'&':
                escaped += QStringLiteral("\\u0026");
                break;
            case 0x2028:
                escaped += QStringLiteral("\\u2028");
                break;
            case 0x2029:
                escaped += QStringLiteral("\\u2029");
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

QString htmlAttributeEscaped(const QString& text) {
    // This step comes first because it escapes every ampersand: an apostrophe already written as
    // &#39; would turn into &amp;#39;. In this order a'b&c becomes a&#39;b&amp;c.
    QString escaped = text.toHtmlEscaped();  // & < > "
    escaped.replace(u'\'', QStringLiteral("&#39;"));
    return escaped;
}

QString buildAliyunCaptchaHtml(const QString& prefix, const QString& region, const QString& sceneId,
                               bool withBridge, const QString& scriptUrl) {
    QString html = QString::fromUtf8(kHead);
    html += QStringLiteral("<script type=\"application/json\" id=\"captcha-config\">");
    html += captchaConfigJson(prefix, region, sceneId);
    html += QStringLiteral("</script>\n");
    // Placed ahead of the boot script, whose post() silently drops a text when
    // window.CaptchaChannel is not defined. Without the bridge, the host has to define that object
    // itself to hear from the page.
    if (withBridge) {
        html += QString::fromUtf8(kBridge);
    }
    html += QString::fromUtf8(kConfig);
    // Without async or defer the browser runs this script before it goes on to the boot script,
    // which relies on that when it tests for initAliyunCaptcha.
    html +=
        QStringLiteral("<script src=\"") + htmlAttributeEscaped(scriptUrl) + QStringLiteral("\"></script>\n");
    html += QString::fromUtf8(kBody);
    return html;
}

}  // namespace corvena::ui
