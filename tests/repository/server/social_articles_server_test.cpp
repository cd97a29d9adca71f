// The article list of a signed-in repository against the local test server:
// pages of 30 by cursor without repeated ids, malformed articles refusing the
// whole page while the list stays, and the list emptied by a privacy change,
// reloaded by the resynchronisation, with the answer of the old list dropped.
#include <gtest/gtest.h>

#include "core/api/api_exceptions.h"
#include "core/base/errors.h"
#include "core/repository/server/article_list.h"
#include "support/social_server_fixture.h"

namespace corvena::apitest {
namespace {

using model::Json;

constexpr const char* kServerTrouble = "服务暂时不可用，请稍后重试；未发送内容已保留。";
constexpr const char* kMalformedData = "收到的数据格式异常，请刷新后重试。";

class SocialArticlesServerTest : public SocialServerTest {
protected:
    void SetUp() override {
        startWorld();
        ben = server->state().addUser(QStringLiteral("ben"), QStringLiteral("本")).id;
        for (int index = 0; index < 35; ++index) {
            server->state().addArticle(ann, QStringLiteral("安妮的文章%1").arg(index),
                                       QStringLiteral("正文"));
        }
        signIn();
        // Nobody asks for them: the link's "ready" marks the list and the resync loads it.
        ASSERT_TRUE(waitUntil([&] { return shown().size() == 30 && !repo->articlePagination().loading; }));
    }

    QStringList shown() const {
        QStringList ids;
        for (const auto& article : repo->articles()) {
            ids << article.id;
        }
        return ids;
    }

    QStringList serverOrder() const {
        QStringList ids;
        for (const auto* article : server->state().articles()) {
            ids << article->id;
        }
        return ids;
    }

    std::vector<testserver::RecordedRequest> articleRequests() const {
        return server->log().withPath(QStringLiteral("/v1/articles"));
    }

    Json article(const QString& id) const {
        return Json{{"id", id.toStdString()},
                    {"authorId", ann.toStdString()},
                    {"author", {{"id", ann.toStdString()}, {"displayName", "安妮"}}},
                    {"title", "标题"},
                    {"body", "正文"},
                    {"createdAt", "2026-03-05T08:00:00Z"}};
    }

    void answerArticlesOnce(const Json& items,
                            std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
        answerOnce(QStringLiteral("/v1/articles"), "GET", Json{{"items", items}}, 200, delay);
    }

    QString ben;
};

TEST_F(SocialArticlesServerTest, PagesByCursorInServerOrderWithoutRepeatedIds) {
    const QStringList all = serverOrder();
    EXPECT_EQ(shown(), all.mid(0, 30));
    EXPECT_TRUE(repo->articlePagination().hasMore);
    EXPECT_FALSE(articleRequests().back().query.contains(QStringLiteral("cursor")));

    run(repo->loadMoreArticles());
    EXPECT_EQ(shown(), all);
    EXPECT_FALSE(repo->articlePagination().hasMore);
    EXPECT_TRUE(articleRequests().back().query.contains(QStringLiteral("cursor=a30")));
    const std::size_t requests = articleRequests().size();
    run(repo->loadMoreArticles());
    EXPECT_EQ(articleRequests().size(), requests) << "no next page, no request";

    // A first page again starts over; a later page that repeats shown articles adds only the new one.
    run(repo->_loadArticlePage());
    ASSERT_EQ(shown(), all.mid(0, 30));
    answerArticlesOnce(Json::array({article(all[0]), article(all[30]), article(all[1])}));
    run(repo->loadMoreArticles());
    EXPECT_EQ(shown(), all.mid(0, 31));
    EXPECT_EQ(repo->articlePagination().error, std::nullopt);
}

TEST_F(SocialArticlesServerTest, AMalformedArticleRefusesThePageAndTheListStays) {
    const QString fresh = QStringLiteral("5f0e6a4c-8d3b-4e21-9c7a-1b2d3e4f5a60");
    const QString companion = QStringLiteral("5f0e6a4c-8d3b-4e21-9c7a-1b2d3e4f5a62");
    struct Case {
        const char* name;
        std::function<void(Json&)> breakIt;
        const char* refusal;  // the reader's 502 message; none for a value of the wrong kind
        const char* shownError;
    };
    const std::vector<Case> cases{
        {"title of 161 characters", [](Json& a) { a["title"] = std::string(161, 'x'); }, "文章响应格式不正确",
         kServerTrouble},
        {"id that is no UUID", [](Json& a) { a["id"] = "article-1"; }, "文章响应格式不正确", kServerTrouble},
        {"author id other than the author's", [&](Json& a) { a["author"]["id"] = ben.toStdString(); },
         "文章响应格式不正确", kServerTrouble},
        {"blank body", [](Json& a) { a["body"] = "  \n"; }, "文章响应格式不正确", kServerTrouble},
        {"cover on ftp", [](Json& a) { a["coverUrl"] = "ftp://cdn.example/c.png"; }, "文章响应格式不正确",
         kServerTrouble},
        {"title not text", [](Json& a) { a["title"] = 5; }, nullptr, kMalformedData},
        {"unreadable time", [](Json& a) { a["createdAt"] = "yesterday"; }, nullptr, kMalformedData},
    };
    const QStringList before = shown();
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        Json broken = article(fresh);
        item.breakIt(broken);
        if (item.refusal != nullptr) {
            try {
                repository::server::_articleFromJson(broken);
                ADD_FAILURE() << "accepted";
            } catch (const api::ApiException& refused) {
                EXPECT_EQ(refused.statusCode(), 502);
                EXPECT_EQ(refused.message(), QString::fromUtf8(item.refusal));
            }
        }
        answerArticlesOnce(Json::array({article(companion), broken}));
        run(repo->_loadArticlePage());
        EXPECT_EQ(shown(), before);
        EXPECT_EQ(repo->articlePagination().error, QString::fromUtf8(item.shownError));
        EXPECT_FALSE(repo->articlePagination().loading);
    }

    // At the limits the article is read: 160 characters of title, an upper-case UUID, an https cover.
    Json edge = article(fresh.toUpper());
    edge["title"] = std::string(160, 'x');
    edge["coverUrl"] = "https://cdn.example/c.png";
    answerArticlesOnce(Json::array({edge}));
    run(repo->_loadArticlePage());
    EXPECT_EQ(shown(), QStringList{fresh.toUpper()});
    EXPECT_EQ(repo->articlePagination().error, std::nullopt);
}

TEST_F(SocialArticlesServerTest, APrivacyChangeEmptiesTheListAndTheResyncReloadsIt) {
    run(repo->loadMoreArticles());
    ASSERT_EQ(shown().size(), 35);
    const qint64 generation = repo->articleGeneration();
    const std::size_t requests = articleRequests().size();

    EXPECT_TRUE(run(repo->setBlocked(ben, true)).blocked());
    EXPECT_TRUE(repo->articles().isEmpty()) << "emptied at once";
    EXPECT_FALSE(repo->articlePagination().hasMore);
    EXPECT_GT(repo->articleGeneration(), generation);

    // The server also announces the block over the link: a second privacy change, a second reload.
    ASSERT_TRUE(waitUntil([&] {
        return repo->articleGeneration() == generation + 2 && shown().size() == 30 &&
               !repo->articlePagination().loading;
    }));
    EXPECT_EQ(shown(), serverOrder().mid(0, 30));
    EXPECT_TRUE(repo->articlePagination().hasMore);
    ASSERT_GT(articleRequests().size(), requests);
    EXPECT_FALSE(articleRequests().back().query.contains(QStringLiteral("cursor"))) << "from the first page";

    // A follow, here and announced, is no privacy change: the list stays as it is.
    const std::size_t settled = articleRequests().size();
    const qint64 relations = repo->relationshipRevision();
    EXPECT_TRUE(run(repo->setFollowing(ann, true)).following());
    ASSERT_TRUE(waitUntil([&] { return repo->relationshipRevision() >= relations + 2; }));
    EXPECT_EQ(shown().size(), 30);
    EXPECT_EQ(repo->articleGeneration(), generation + 2);
    EXPECT_EQ(articleRequests().size(), settled);
}

TEST_F(SocialArticlesServerTest, AnAnswerForTheListBeforeAPrivacyChangeIsDropped) {
    const QString stale = QStringLiteral("5f0e6a4c-8d3b-4e21-9c7a-1b2d3e4f5a61");
    answerArticlesOnce(Json::array({article(stale)}), std::chrono::milliseconds(600));
    auto loading = repo->_loadArticlePage();
    ASSERT_TRUE(waitUntil([&] { return repo->articlePagination().loading; }));

    EXPECT_TRUE(run(repo->setBlocked(ben, true)).blocked());
    EXPECT_TRUE(repo->articles().isEmpty());
    run(std::move(loading));
    EXPECT_TRUE(repo->articles().isEmpty()) << "the old list's page is dropped";
    EXPECT_EQ(repo->articlePagination().error, std::nullopt);

    // The resync waited for that load and then read the first page afresh.
    ASSERT_TRUE(waitUntil([&] { return shown().size() == 30 && !repo->articlePagination().loading; }));
    EXPECT_FALSE(shown().contains(stale));
    EXPECT_EQ(shown(), serverOrder().mid(0, 30));
}

}  // namespace
}  // namespace corvena::apitest
