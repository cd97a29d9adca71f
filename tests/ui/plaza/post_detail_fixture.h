// A signed-in @tester who follows @ann, one post of hers, the window's post
// services without steps, and the toasts they showed.
#pragma once

#include "core/repository/social_scope.h"
#include "support/social_server_fixture.h"
#include "ui/chat/composer/chat_composer_controller.h"
#include "ui/kit/app_notice.h"
#include "ui/plaza/post_detail_state.h"
#include "ui/plaza/post_services.h"

namespace corvena::apitest {

using ui::PostDetailState;

// Tests change the server's state directly and watch what the page makes of it, so a change made
// behind the page shows only after the next load. The page, the services, the notices and the
// scope are linked by raw pointers, which fixes the order in which they are built and dropped.
class PostDetailTest : public SocialServerTest {
protected:
    // The follow and the post are in place before sign-in, so open(annPost) can find the post
    // without a refresh. The scope takes the repository's raw pointer and so has to come after
    // signIn().
    void SetUp() override {
        startWorld();
        auto& state = server->state();
        state.setFollowing(me, ann, true);
        annPost = state.addPost(ann, QStringLiteral("安妮的动态 #旅行")).id;
        signIn();
        scope = std::make_unique<repository::SocialScope>(repo.get());
        notices = std::make_unique<ui::AppNotice>(noticeTimers);
        wireServices();
    }

    void wireServices() {
        // Collects the text on each change while a toast is showing, so one toast may be listed
        // twice; tests ask whether a text is contained, not how many there are.
        QObject::connect(notices.get(), &ui::AppNotice::changed, [this] {
            if (notices->showing()) {
                toasts << notices->text();
            }
        });
        services = std::make_unique<ui::PostActionServices>(
            scope.get(), notices.get(),
            links::SocialLinks(links::LinkOrigins{QStringLiteral("https://corvena.test"), {}}),
            Clock::system(), ui::PostActionSteps{});
    }

    // Takes things down in the reverse order of use: the page uses the services, and these point
    // at the notices and the scope. The base goes last because the repository and the server are
    // its own.
    void TearDown() override {
        page.reset();
        services.reset();
        notices.reset();
        scope.reset();
        SocialServerTest::TearDown();
    }

    // Writes past the API, so the repository hears nothing of it. Take the id from the returned
    // reference at once: another push_back may invalidate it.
    testserver::ServerComment& addComment(const QString& author, const QString& body,
                                          std::optional<QString> parent = std::nullopt) {
        testserver::ServerPost* post = server->state().post(annPost);
        post->comments.push_back(testserver::ServerComment{testserver::ServerState::newId(), author, body,
                                                           QDateTime::currentDateTimeUtc(),
                                                           std::move(parent)});
        return post->comments.back();
    }

    // Searches only the feed the repository holds now; a post added to the server later needs
    // refreshFeed() first. Throwing makes a missing post fail the test at its cause.
    model::FeedPost feedPost(const QString& id) {
        for (const model::FeedPost& post : repo->posts()) {
            if (post.id() == id) {
                return post;
            }
        }
        throw std::logic_error("no such post in the feed");
    }

    // The assertion leaves only this helper, so a caller goes on even if loading never ended.
    void open(const QString& id) {
        page = std::make_unique<PostDetailState>(services.get(), feedPost(id), PostDetailState::Options{});
        ASSERT_TRUE(waitUntil([&] { return !page->loading(); }));
    }

    QStringList bodies() const {
        QStringList texts;
        for (const model::PostComment& loaded : page->loadedComments()) {
            texts << loaded.body();
        }
        return texts;
    }

    // Needs an open page. The size is in UTF-16 units, the unit the comment limit counts in.
    void type(const QString& text) {
        page->composer()->edited(text, text.size(), text.size(), text.size(), false);
    }

    static QString postPath(const QString& id, const QString& tail = {}) {
        return QStringLiteral("/v1/feed/posts/") + id + tail;
    }

    QString annPost;
    std::shared_ptr<ManualTimers> noticeTimers = std::make_shared<ManualTimers>();
    // Declared in order of dependence, so that destruction in reverse order is right even without
    // TearDown.
    std::unique_ptr<repository::SocialScope> scope;
    std::unique_ptr<ui::AppNotice> notices;
    std::unique_ptr<ui::PostActionServices> services;
    std::unique_ptr<PostDetailState> page;
    QStringList toasts;
};

}  // namespace corvena::apitest
