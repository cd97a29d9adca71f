#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

namespace corvena {
class SecureStore;
}

namespace corvena::e2ee {

// Secure random bytes of the given count.
using SecureRandomBytes = std::function<QByteArray(int count)>;

// The history cipher of one account; its key lives in the secure store under
// a per-namespace name. Construction does no I/O.
class SecureHistoryCipher {
public:
    SecureHistoryCipher(QString cacheNamespace, SecureStore* secureStore, SecureRandomBytes random);

    const QString& cacheNamespace() const { return _namespace; }

    QByteArray seal(const QByteArray& plaintext);
    QByteArray open(const QByteArray& sealed);

private:
    QString _namespace;
    SecureStore* _secureStore;
    SecureRandomBytes _random;
};

}  // namespace corvena::e2ee
