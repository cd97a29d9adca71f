/*
 * Checks the links the app shares and the links it is given: deriving the accepted hosts, building
 * links, reading ids, handles and tokens back out of them, and cleaning up links found in text.
 * Most tests are tables whose neighbouring rows differ in one detail, so a failing row points at
 * the rule that changed. Builders refuse bad input with a FormatException, while readers return an
 * empty optional.
 */
#include "core/links/social_links.h"

#include <gtest/gtest.h>

#include "core/base/errors.h"
#include "qstring_printer.h"

namespace corvena::links {
namespace {

using namespace Qt::Literals::StringLiterals;

// The base is written with a trailing slash, which base() must drop or built links would get two;
// the legacy origin is a bare host.
const LinkOrigins kOrigins{u"https://corvena.example/"_s, u"legacy.example"_s};
const QString kId = u"3f2b8c1e-5d4a-4b7c-9e1f-2a3b4c5d6e7f"_s;
const QString kToken = u"Ab-_cdEFgh12ijKL"_s;  // 16 characters

TEST(LinkOriginsTest, DerivesTheAcceptedHosts) {
    EXPECT_EQ(kOrigins.base(), u"https://corvena.example"_s);
    EXPECT_EQ(kOrigins.publicWebHosts(),
              (QStringList{u"corvena.example"_s, u"www.corvena.example"_s, u"app.corvena.example"_s,
                           u"legacy.example"_s, u"www.legacy.example"_s}));
    EXPECT_EQ(kOrigins.qrLoginWebHosts(),
              (QStringList{u"corvena.example"_s, u"www.corvena.example"_s, u"app.corvena.example"_s}));
}

TEST(SocialLinksTest, BuildersNormaliseOrRefuse) {
    const SocialLinks links(kOrigins);
    struct Row {
        const char* name;
        std::function<QString()> build;
        const char* expected;  // the link, or the error message
    };
    const QString upperId = kId.toUpper();
    // Post ids keep their case; UUID version 1 passes, while version 6 and a variant digit of c do
    // not. Handles are lower-cased after one leading @ is dropped, so @Ann_1 becomes ann_1, but
    // @@bob keeps an @ and fails. For groups, an @ means a handle, which is why @1club and 1club
    // fail with different messages. publicGroupLink falls back to the id when the handle is empty
    // or invalid. Invitation tokens may have 16 to 128 characters.
    const std::vector<Row> rows = {
        {"post", [&] { return links.postLink(kId); },
         "https://corvena.example/post/3f2b8c1e-5d4a-4b7c-9e1f-2a3b4c5d6e7f"},
        {"post id kept as written", [&] { return links.postLink(upperId); },
         "https://corvena.example/post/3F2B8C1E-5D4A-4B7C-9E1F-2A3B4C5D6E7F"},
        {"version-1 post id", [&] { return links.postLink(u"3f2b8c1e-5d4a-1b7c-9e1f-2a3b4c5d6e7f"_s); },
         "https://corvena.example/post/3f2b8c1e-5d4a-1b7c-9e1f-2a3b4c5d6e7f"},
        {"version-6 post id", [&] { return links.postLink(u"3f2b8c1e-5d4a-6b7c-9e1f-2a3b4c5d6e7f"_s); },
         "Invalid post"},
        {"other variant", [&] { return links.postLink(u"3f2b8c1e-5d4a-4b7c-ce1f-2a3b4c5d6e7f"_s); },
         "Invalid post"},
        {"user", [&] { return links.userLink(u"@Ann_1"_s); }, "https://corvena.example/ann_1"},
        {"user without at", [&] { return links.userLink(u"bob"_s); }, "https://corvena.example/bob"},
        {"two ats", [&] { return links.userLink(u"@@bob"_s); }, "Invalid user"},
        {"short user", [&] { return links.userLink(u"ab"_s); }, "Invalid user"},
        {"user with hyphen", [&] { return links.userLink(u"ann-b"_s); }, "Invalid user"},
        {"group handle after at", [&] { return links.groupLink(u"@MyGroup"_s); },
         "https://corvena.example/mygroup"},
        {"group handle", [&] { return links.groupLink(u"MyGroup"_s); }, "https://corvena.example/mygroup"},
        {"group id", [&] { return links.groupLink(kId); },
         "https://corvena.example/group/3f2b8c1e-5d4a-4b7c-9e1f-2a3b4c5d6e7f"},
        {"digit after at", [&] { return links.groupLink(u"@1club"_s); }, "Invalid group handle"},
        {"digit first", [&] { return links.groupLink(u"1club"_s); }, "Invalid group"},
        {"empty group", [&] { return links.groupLink(QString()); }, "Invalid group"},
        {"public group by handle", [&] { return links.publicGroupLink(u"@Club"_s, kId); },
         "https://corvena.example/club"},
        {"public group without handle", [&] { return links.publicGroupLink(QString(), kId); },
         "https://corvena.example/group/3f2b8c1e-5d4a-4b7c-9e1f-2a3b4c5d6e7f"},
        {"public group with bad handle", [&] { return links.publicGroupLink(u"my club"_s, kId); },
         "https://corvena.example/group/3f2b8c1e-5d4a-4b7c-9e1f-2a3b4c5d6e7f"},
        {"public group with nothing", [&] { return links.publicGroupLink(QString(), u"1x"_s); },
         "Invalid group"},
        {"invitation", [&] { return links.groupInviteLink(kToken); },
         "https://corvena.example/+Ab-_cdEFgh12ijKL"},
        {"invitation of 128", [&] { return links.groupInviteLink(QString(128, u'a')); }, nullptr},
        {"invitation of 15", [&] { return links.groupInviteLink(kToken.left(15)); }, "Invalid invite"},
        {"invitation of 129", [&] { return links.groupInviteLink(QString(129, u'a')); }, "Invalid invite"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            const QString link = row.build();
            // A null expectation means just that building must succeed. Rows expecting an error
            // also fail here if a link is returned, since it cannot equal the message.
            if (row.expected != nullptr) {
                EXPECT_EQ(link, QString::fromUtf8(row.expected));
            }
        } catch (const FormatException& error) {
            // A row that expected a link fails here on the message; with a null expectation, any
            // message is a mismatch.
            EXPECT_STREQ(error.what(), row.expected);
        }
    }
}

enum class Reader { none, post, group, sticker, invite, handle };

TEST(SocialLinksTest, ReadersAcceptOnlyExactPublicLinks) {
    const SocialLinks links(kOrigins);
    const QString id = kId;
    struct Row {
        QString text;
        Reader reader;
        QString value;
        // Separate from the reader: a page such as /download is public although no reader takes
        // anything from it.
        bool isPublic;
    };
    // Whether a link is public depends on https, a host from the accepted list, and having no
    // port, user, query or fragment. Even a bare question mark or an explicit 443 makes it false.
    // Hosts are compared whole, so neither a longer name ending in the right one nor an unlisted
    // subdomain passes. The path rules come on top: a wrong case, a trailing or doubled slash, or
    // an encoded slash stops the readers but leaves the link public.
    const std::vector<Row> rows = {
        {"https://corvena.example/post/" + id, Reader::post, id, true},
        {"  https://www.corvena.example/post/" + id.toUpper() + "\n", Reader::post, id.toUpper(), true},
        {"https://app.corvena.example/group/" + id, Reader::group, id, true},
        {"https://legacy.example/addstickers/" + id, Reader::sticker, id, true},
        {"https://www.legacy.example/+" + kToken, Reader::invite, kToken, true},
        {u"https://corvena.example/Ann_1"_s, Reader::handle, u"ann_1"_s, true},
        {u"https://CORVENA.EXAMPLE/ann"_s, Reader::handle, u"ann"_s, true},
        {u"https://corvena.example/download"_s, Reader::none, {}, true},
        {u"https://corvena.example/Download"_s, Reader::none, {}, true},
        {u"https://corvena.example/v1"_s, Reader::none, {}, true},
        {u"https://corvena.example"_s, Reader::none, {}, true},
        {"https://corvena.example/Post/" + id, Reader::none, {}, true},
        {"https://corvena.example/post/" + id + "/", Reader::none, {}, true},
        {"https://corvena.example//post/" + id, Reader::none, {}, true},
        {"https://corvena.example/group/" + id + "/members", Reader::none, {}, true},
        {"https://corvena.example/post%2F" + id, Reader::none, {}, true},
        {"https://corvena.example/post/" + id + "%2Fx", Reader::none, {}, true},
        {"https://corvena.example/post/" + id + "a", Reader::none, {}, true},
        {"https://corvena.example/" + QString(33, u'a'), Reader::none, {}, true},
        {"https://corvena.example/+" + QString(129, u'a'), Reader::none, {}, true},
        {u"https://corvena.example/+short"_s, Reader::none, {}, true},
        {"https://corvena.example/post/" + id + "?ref=1", Reader::none, {}, false},
        {"https://corvena.example/post/" + id + "?", Reader::none, {}, false},
        {"https://corvena.example/post/" + id + "#top", Reader::none, {}, false},
        {"https://corvena.example:443/post/" + id, Reader::none, {}, false},
        {"https://ann@corvena.example/post/" + id, Reader::none, {}, false},
        {"http://corvena.example/post/" + id, Reader::none, {}, false},
        {"https://evil.example/post/" + id, Reader::none, {}, false},
        {"https://corvena.example.evil.com/post/" + id, Reader::none, {}, false},
        {"https://evilcorvena.example/post/" + id, Reader::none, {}, false},
        {"https://m.corvena.example/post/" + id, Reader::none, {}, false},
        {"https://corvena.example@evil.example/post/" + id, Reader::none, {}, false},
        {"corvena.example/post/" + id, Reader::none, {}, false},
        {"https://corvena.example/post/ " + id, Reader::none, {}, false},
        {QString(), Reader::none, {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        // Runs for all five readers on each link, so a link that two of them accept fails; with
        // Reader::none all five must return nothing.
        auto expect = [&](Reader reader, const std::optional<QString>& got) {
            if (row.reader == reader) {
                EXPECT_EQ(got, row.value);
            } else {
                // GoogleTest evaluates the streamed text only on failure, when `got` holds a
                // value, so the dereference is valid.
                EXPECT_FALSE(got) << got->toStdString();
            }
        };
        expect(Reader::post, links.postIdFromLink(row.text));
        expect(Reader::group, links.groupIdFromLink(row.text));
        expect(Reader::sticker, links.stickerPackIdFromLink(row.text));
        expect(Reader::invite, links.groupInviteToken(row.text));
        expect(Reader::handle, links.publicHandleFromLink(row.text));
        EXPECT_EQ(links.isCorvenaPublicLink(row.text), row.isPublic);
    }
}

TEST(SocialLinksTest, BuiltLinksReadBack) {
    const SocialLinks links(kOrigins);
    EXPECT_EQ(links.postIdFromLink(links.postLink(kId)), kId);
    EXPECT_EQ(links.groupIdFromLink(links.groupLink(kId)), kId);
    EXPECT_EQ(links.groupInviteToken(links.groupInviteLink(kToken)), kToken);
    // Comes back without the @ and in lower case, as the builder wrote it.
    EXPECT_EQ(links.publicHandleFromLink(links.userLink(u"@Ann_1"_s)), u"ann_1"_s);
}

TEST(LoginDevicesLinkTest, OnlyTheExactPage) {
    // Outer whitespace and the case of scheme and host do not matter; the path must match exactly,
    // so Devices and a trailing slash fail. With a single slash after the scheme, security is part
    // of the path and there is no host.
    for (const auto& [text, expected] : std::initializer_list<std::pair<QString, bool>>{
             {u"corvena://security/devices"_s, true},
             {u"  corvena://security/devices\n"_s, true},
             {u"CORVENA://SECURITY/devices"_s, true},
             {u"corvena://security/devices/"_s, false},
             {u"corvena://security/Devices"_s, false},
             {u"corvena://security/devices?x=1"_s, false},
             {u"corvena://security/devices#x"_s, false},
             {u"corvena://security:80/devices"_s, false},
             {u"corvena://me@security/devices"_s, false},
             {u"https://security/devices"_s, false},
             {u"corvena:/security/devices"_s, false},
         }) {
        EXPECT_EQ(isLoginDevicesLink(text), expected) << text.toStdString();
    }
}

TEST(ExternalWebUriTest, PlainAsciiHostsWithADot) {
    // A text without a scheme gets https, while a given http stays. Scheme and host are
    // lower-cased, and port, query and fragment are kept. The host needs a dot, and its labels may
    // not be empty, start or end with a hyphen, or contain an underscore. The full-width colon row
    // shows that the port separator has to be ASCII too.
    for (const auto& [text, expected] : std::initializer_list<std::pair<QString, const char*>>{
             {u"www.example.com"_s, "https://www.example.com"},
             {u" HTTP://Example.COM/a?b=1#c "_s, "http://example.com/a?b=1#c"},
             {u"https://example.com:8080/x"_s, "https://example.com:8080/x"},
             {u"https://sub-domain.example.co.uk"_s, "https://sub-domain.example.co.uk"},
             {u"https://example.com/路径"_s, "https://example.com/%E8%B7%AF%E5%BE%84"},
             {u"https://user@example.com"_s, nullptr},
             {u"https://localhost/x"_s, nullptr},
             {u"https://exa_mple.com"_s, nullptr},
             {u"https://-example.com"_s, nullptr},
             {u"https://example-.com"_s, nullptr},
             {u"https://example..com"_s, nullptr},
             {u"https://例子.com"_s, nullptr},
             // Look-alikes the parser would fold into a plain host.
             {u"https://exa\u200Bmple.com"_s, nullptr},
             {u"https://example.com\u200D/x"_s, nullptr},
             {u"https://exa\u00ADmple.com"_s, nullptr},
             {u"https://\uFF45xample.com"_s, nullptr},
             {u"https://example\uFF0Ecom"_s, nullptr},
             {u"https://example\u3002com"_s, nullptr},
             {u"https://EXAMPLE.com\uFF1A8080"_s, nullptr},
             {u"https://exa%E2%80%8Bmple.com"_s, nullptr},
             {u"ｅxample.com"_s, nullptr},
             {u"ftp://example.com"_s, nullptr},
             {u"javascript:alert(1)"_s, nullptr},
             {QString(), nullptr},
         }) {
        SCOPED_TRACE(text.toStdString());
        const auto uri = externalWebUri(text);
        if (expected == nullptr) {
            EXPECT_FALSE(uri) << uri->toString().toStdString();
        } else {
            ASSERT_TRUE(uri);
            // Compared fully encoded, so the non-ASCII path shows as its UTF-8 bytes: 路 is
            // %E8%B7%AF.
            EXPECT_EQ(uri->toString(QUrl::FullyEncoded), QString::fromUtf8(expected));
        }
    }
}

TEST(TrimLinkPunctuationTest, TrailingPunctuationThenUnbalancedBrackets) {
    // Punctuation goes first, then closing brackets without a partner: "x)." loses the dot, then
    // the bracket. In "x.)" the dot is behind the bracket when punctuation is trimmed, so it
    // stays. Several extra brackets of one kind are all dropped, but in "(x))]" the extra round
    // one remains after the square one goes. A question mark is kept, and text of nothing but
    // punctuation becomes empty.
    for (const auto& [text, expected] : std::initializer_list<std::pair<QString, QString>>{
             {u"a.com/x."_s, u"a.com/x"_s},
             {u"a.com/x.,!;:，。！；：？、"_s, u"a.com/x"_s},
             {u"a.com/x?"_s, u"a.com/x?"_s},
             {u"a.com/(x)"_s, u"a.com/(x)"_s},
             {u"a.com/x)"_s, u"a.com/x"_s},
             {u"a.com/x)."_s, u"a.com/x"_s},
             {u"a.com/x.)"_s, u"a.com/x."_s},
             {u"a.com/x）。"_s, u"a.com/x"_s},
             {u"a.com/[x]]"_s, u"a.com/[x]"_s},
             {u"a.com/【x】】】"_s, u"a.com/【x】"_s},
             {u"a.com/(x))]"_s, u"a.com/(x))"_s},
             {u"。。"_s, QString()},
         }) {
        EXPECT_EQ(trimLinkPunctuation(text), expected) << text.toStdString();
    }
}

}  // namespace
}  // namespace corvena::links
