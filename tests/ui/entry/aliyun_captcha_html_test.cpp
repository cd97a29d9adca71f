/*
 * Builds the CAPTCHA page from hostile values and checks that they stay data: the server's three
 * values inside a JSON element, the script address inside an attribute. splitConfig() takes the
 * JSON out of the page, so what remains can be compared character for character with a page built
 * from harmless values. The second test also checks what the page says with and without the bridge
 * to the host.
 */
#include "ui/entry/aliyun_captcha_html.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace corvena::ui {
namespace {

// Both the marker that is searched for and, by its length, the distance to the JSON, so it has to
// match the built page exactly.
const QString kOpen = u"<script type=\"application/json\" id=\"captcha-config\">"_qs;
const QString kScript = u"https://cdn.example.com/AliyunCaptcha.js"_qs;

// The page with the JSON element's text cut out, and that text.
std::pair<QString, QString> splitConfig(const QString& html) {
    const qsizetype start = html.indexOf(kOpen);
    // EXPECT and not ASSERT, because ASSERT works only in functions that return void.
    EXPECT_GE(start, 0);
    const qsizetype from = start + kOpen.size();
    // The first closing tag ends the element. Had a value kept its own "</script>", the JSON would
    // be cut there and its rest would land in the page part, which then differs from the harmless
    // page.
    const qsizetype end = html.indexOf(u"</script>"_qs, from);
    EXPECT_GT(end, from);
    return {html.left(from) + html.mid(end), html.mid(from, end - from)};
}

TEST(AliyunCaptchaHtmlTest, ServerValuesStayDataWhateverTheyHold) {
    // Built with the same bridge flag and script address as the cases, so the three server values
    // are the one difference between the pages.
    const QString plain = buildAliyunCaptchaHtml(u"p1"_qs, u"cn"_qs, u"scene"_qs, true, kScript);
    const auto [plainPage, plainJson] = splitConfig(plain);
    const struct {
        QString prefix, region, sceneId;
    } cases[] = {
        {u"</script><script>alert(1)</script>"_qs, u"cn"_qs, u"s"_qs},
        {u"\"+alert(1)+\""_qs, u"'+alert(1)+'"_qs, u"\"+alert(1)+\""_qs},
        {u"a\u2028b\u2029c"_qs, u"<!--"_qs, u"&lt;&amp;\\u003c"_qs},
        {u"前缀"_qs, u"</SCRIPT >"_qs, u"]]>-->"_qs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix.toStdString());
        const QString html = buildAliyunCaptchaHtml(c.prefix, c.region, c.sceneId, true, kScript);
        const auto [page, json] = splitConfig(html);
        // Everything outside the data element is the page of harmless values.
        EXPECT_EQ(page, plainPage);
        // These characters must be absent here and still come back from the parser below, which
        // holds only if they are written as JSON escapes. Text that already looks escaped, such as
        // "&lt;", has to return unchanged as well.
        for (const char* forbidden : {"<", ">", "&", "\u2028", "\u2029"}) {
            EXPECT_FALSE(json.contains(QString::fromUtf8(forbidden))) << forbidden;
        }
        const auto parsed = nlohmann::json::parse(json.toStdString());
        EXPECT_EQ(parsed.at("prefix").get<std::string>(), c.prefix.toStdString());
        EXPECT_EQ(parsed.at("region").get<std::string>(), c.region.toStdString());
        EXPECT_EQ(parsed.at("sceneId").get<std::string>(), c.sceneId.toStdString());
    }
}

TEST(AliyunCaptchaHtmlTest, TheScriptAddressIsAnEscapedAttributeAndTheBridgeIsOptional) {
    // Closes the attribute and the tag, opens a script and ends with an apostrophe. In the page
    // the double quote becomes &quot; and the apostrophe &#39;, so all of it stays within src.
    const QString hostile = u"https://cdn.example.com/a.js\"></script><script>alert(1)</script>'"_qs;
    const QString html = buildAliyunCaptchaHtml(u"p"_qs, u"cn"_qs, u"s"_qs, true, hostile);
    EXPECT_TRUE(html.contains(
        u"<script src=\"https://cdn.example.com/a.js&quot;&gt;&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;&#39;\"></script>"_qs));
    EXPECT_FALSE(html.contains(u"<script>alert(1)"_qs));

    // The page reads its values from the data element, and speaks to the host
    // only with the bridge.
    EXPECT_TRUE(html.contains(u"JSON.parse(document.getElementById('captcha-config').textContent)"_qs));
    EXPECT_TRUE(html.contains(u"qrc:///qtwebchannel/qwebchannel.js"_qs));
    EXPECT_TRUE(html.contains(u"channel.objects.captchaHost"_qs));
    // The page text spells this name out in its lookup, so the constant has to stay equal to it.
    EXPECT_EQ(QString::fromLatin1(kCaptchaChannelObject), u"captchaHost"_qs);
    const QString bare = buildAliyunCaptchaHtml(u"p"_qs, u"cn"_qs, u"s"_qs, false, kScript);
    EXPECT_FALSE(bare.contains(u"window.CaptchaChannel ="_qs));
    EXPECT_FALSE(bare.contains(u"qwebchannel.js"_qs));
    // The error text and the "ready:1" and "param:" messages are in the page with or without the
    // bridge. CaptchaPageState::handleMessage() reads the same two prefixes, so both sides have to
    // change together.
    for (const QString& page : {html, bare}) {
        EXPECT_TRUE(page.contains(u"fail('验证码脚本加载失败，请点击右上角刷新重试')"_qs));
        EXPECT_TRUE(page.contains(u"post('ready:1')"_qs));
        EXPECT_TRUE(page.contains(u"post('param:' + param)"_qs));
    }
}

}  // namespace
}  // namespace corvena::ui
