// Tests of the account's local media queues and stores without a server: a
// media cache and preferences in a "LOCALAPPDATA" of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "core/media/media_cache.h"
#include "core/storage/preferences_store.h"

namespace corvena::testing {

// Runs the event loop until the condition holds; false after ten seconds.
inline bool waitUntil(const std::function<bool()>& condition) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!condition()) {
        if (elapsed.elapsed() > 20000) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class LocalMediaTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        previousHome = qgetenv("LOCALAPPDATA");
        qputenv("LOCALAPPDATA", home.path().toUtf8());
        preferences = std::make_unique<PreferencesStore>(home.filePath(QStringLiteral("preferences.json")));
        cache = std::make_unique<media::MediaCache>(QStringLiteral("https://api.test:user"));
    }

    // After whatever uses the cache is gone.
    void TearDown() override {
        cache.reset();
        qputenv("LOCALAPPDATA", previousHome);
    }

    QTemporaryDir home;
    QByteArray previousHome;
    std::unique_ptr<PreferencesStore> preferences;
    std::unique_ptr<media::MediaCache> cache;
};

}  // namespace corvena::testing
