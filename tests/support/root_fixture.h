/*
 * Builds the services that tests of the app's root stand on, in order of dependence: server,
 * preferences, the theme over them, the secure store, and the vault over the store. saveAccount
 * then registers a user on the server and saves the matching session in the vault, and
 * rootServices hands the same objects to the code under test. That code gets plain pointers and
 * callbacks into the fixture, so it must be gone before the fixture is.
 */
#pragma once

#include <QTemporaryDir>
#include <memory>
#include <optional>

#include "core/repository/server/api_social_repository.h"
#include "core/session/root_state.h"
#include "core/session/session_storage.h"
#include "core/session/session_vault.h"
#include "core/session/theme_controller.h"
#include "core/storage/preferences_store.h"
#include "core/storage/secure_store.h"
#include "support/api_test_support.h"

namespace corvena::apitest {

// The ground of the tests of the app's root and the views over it: the local
// test server, a preferences file, the theme, a real secure store on an
// in-memory key and the session vault in it.
class RootServerTest : public ApiServerTest {
protected:
    void SetUp() override {
        // On failure this leaves SetUp early, with the pointers below still null.
        ASSERT_TRUE(_prefsDir.isValid() && _secureDir.isValid());
        _server = &startServer(Transport::Http);
        _preferences = std::make_unique<PreferencesStore>(_prefsDir.filePath(QStringLiteral("prefs.json")));
        _theme = std::make_unique<session::ThemeController>(*_preferences);
        _store = run(SecureStore::open(_secureDir.filePath(QStringLiteral("secure.bin")),
                                       std::make_shared<InMemoryKeyProvider>()));
        useStorage(std::make_shared<session::SecureSessionStorage>(_store.get()));
    }

    // Also lets a test swap in another storage. The old vault is destroyed, so call this before
    // rootServices, whose result holds a plain pointer to the vault.
    void useStorage(std::shared_ptr<session::SessionStorage> storage) {
        _vault = std::make_unique<session::SessionVault>(std::move(storage), _config);
    }

    struct Account {
        QString id;
        QString token;
        QString key;
    };

    // A user of the server with a session, saved in the vault as the active account.
    Account saveAccount(const QString& handle, const QString& name, std::optional<QString> avatar = {}) {
        const auto& user = _server->state().addUser(handle, name);
        const QString token = _server->state().createSession(user.id).token;
        // The saved session carries the token the server has just issued, so both sides know the
        // same session. The avatar goes into the saved profile alone; addUser is not given it.
        run(_vault->save(_server->httpOrigin(),
                         api::ApiSession(token, 3600,
                                         api::ApiUser({.id = user.id,
                                                       .handle = handle,
                                                       .displayName = name,
                                                       .avatarUrl = std::move(avatar)}))));
        return {user.id, token, _server->httpOrigin() + u':' + user.id};
    }

    // The root's services over this fixture: clients kept by the test, and
    // signed-in repositories from makeRepository.
    session::RootServices rootServices(std::shared_ptr<const Clock> clock = Clock::system()) {
        session::RootServices services;
        services.theme = _theme.get();
        services.vault = _vault.get();
        services.secureStore = _store.get();
        services.config = _config;
        services.clock = std::move(clock);
        // Both callbacks capture the fixture and must not run after it is destroyed.
        services.createApiClient = [this](const QString& baseUrl, std::optional<QString> token) {
            return client(baseUrl, std::move(token));
        };
        services.createServerRepository = [this](std::shared_ptr<api::RuvexApiClient> c, api::ApiUser user) {
            // The call is virtual, so a derived fixture that overrides makeRepository also decides
            // which repository the root gets.
            return makeRepository(std::move(c), std::move(user));
        };
        return services;
    }

    virtual std::unique_ptr<repository::server::ApiSocialRepository> makeRepository(
        std::shared_ptr<api::RuvexApiClient> c, api::ApiUser user) {
        repository::server::ApiSocialRepositoryOptions options;
        // The repository shares the secure store with the vault that SetUp made.
        options.secureStore = _store.get();
        return std::make_unique<repository::server::ApiSocialRepository>(std::move(c), std::move(user),
                                                                         *_preferences, std::move(options));
    }

    // Members are destroyed in reverse order: the vault goes before the store it may use, the
    // theme before the preferences, and the folders last, after the objects that keep files in
    // them.
    QTemporaryDir _prefsDir;
    QTemporaryDir _secureDir;
    testserver::TestServer* _server = nullptr;
    AppConfig _config = options().config;
    std::unique_ptr<PreferencesStore> _preferences;
    std::unique_ptr<session::ThemeController> _theme;
    std::unique_ptr<SecureStore> _store;
    std::unique_ptr<session::SessionVault> _vault;
};

}  // namespace corvena::apitest
