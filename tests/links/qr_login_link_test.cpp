/*
 * Checks building and parsing of QR login links against each other and against fixed texts. A
 * round trip covers the normal case, then a table changes one thing at a time in a valid link to
 * show which differences the parser tolerates.
 */
#include "core/links/qr_login_link.h"

#include <gtest/gtest.h>

#include "qstring_printer.h"

namespace corvena::links {
namespace {

using namespace Qt::Literals::StringLiterals;

const LinkOrigins kOrigins{u"https://corvena.example"_s, u"legacy.example"_s};
const QString kChallenge = u"3f2b8c1e-5d4a-4b7c-9e1f-2a3b4c5d6e7f"_s;
const QString kToken = u"AbCdEfGhIjKlMnOpQrStUvWxYz0123456789_-AbCdE"_s;  // 43 characters

TEST(QrLoginLinkTest, BuildsAndReadsBack) {
    // The rows below shorten or extend the token by one character, which tests the limit only if
    // it starts at 43.
    ASSERT_EQ(kToken.size(), 43);
    const QString link = buildQrLoginLink(kChallenge, kToken);
    EXPECT_EQ(link, "corvena://qr-login?challenge=" + kChallenge + "&token=" + kToken);
    EXPECT_EQ(parseQrLoginLink(link, kOrigins), (QrLoginPayload{kChallenge, kToken}));
    // Values are encoded, so a strange one cannot add parameters.
    EXPECT_EQ(buildQrLoginLink(u"a&token=b"_s, u"c d"_s),
              u"corvena://qr-login?challenge=a%26token%3Db&token=c%20d"_s);
}

TEST(QrLoginLinkTest, AcceptsOnlyWellFormedPayloadsOnKnownHosts) {
    const QString query = "?challenge=" + kChallenge + "&token=" + kToken;
    struct Row {
        QString text;
        bool accepted;
    };
    // On the app's own scheme, outer spaces, the case of scheme and host, a port, a path and
    // unknown parameters are tolerated. Web links need https and the exact path, and the legacy
    // host is refused. A repeated parameter is refused even with an equal value. The challenge
    // with 1b7c differs from the good one only in its UUID version digit. Tokens of 42 and 44
    // characters fail, and so does one of 43 that ends in an equals sign.
    const std::vector<Row> rows = {
        {"corvena://qr-login" + query, true},
        {"  CORVENA://QR-LOGIN" + query + "  ", true},
        {"corvena://qr-login:7/any/path" + query, true},
        {"corvena://qr-login" + query + "&extra=1", true},
        {"https://corvena.example/qr-login" + query, true},
        {"https://app.corvena.example/qr-login" + query, true},
        {"https://legacy.example/qr-login" + query, false},
        {"https://corvena.example/qr-login/" + query, false},
        {"https://corvena.example/login" + query, false},
        {"http://corvena.example/qr-login" + query, false},
        {"https://corvena.example.evil.com/qr-login" + query, false},
        {"corvena://me@qr-login" + query, false},
        {"corvena://qr-login" + query + "#x", false},
        {"corvena://qr-login" + query + "&token=" + kToken, false},
        {"corvena://qr-login" + query + "&challenge=" + kChallenge, false},
        {"corvena://qr-login?challenge=" + kChallenge, false},
        {"corvena://qr-login?token=" + kToken, false},
        {"corvena://qr-login?challenge=3f2b8c1e-5d4a-1b7c-9e1f-2a3b4c5d6e7f&token=" + kToken, false},
        {"corvena://qr-login?challenge=" + kChallenge + "&token=" + kToken.left(42), false},
        {"corvena://qr-login?challenge=" + kChallenge + "&token=" + kToken + "A", false},
        {"corvena://qr-login?challenge=" + kChallenge + "&token=" + kToken.left(42) + "=", false},
        {"corvena://other" + query, false},
        {u"not a link"_s, false},
        {QString(), false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(parseQrLoginLink(row.text, kOrigins).has_value(), row.accepted) << row.text.toStdString();
    }
    // An upper-case challenge is accepted and comes back in lower case; the token keeps its case.
    const auto upper = parseQrLoginLink(
        "corvena://qr-login?challenge=" + kChallenge.toUpper() + "&token=" + kToken, kOrigins);
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper->challenge, kChallenge);
    EXPECT_EQ(upper->token, kToken);
}

}  // namespace
}  // namespace corvena::links
