#pragma once

#include <QByteArray>
#include <QString>
#include <utility>
#include <vector>

namespace corvena::testserver {

// A ZIP archive that stores (does not compress) the entries, names in UTF-8,
// which any unzip tool opens.
QByteArray storedZip(const std::vector<std::pair<QString, QByteArray>>& entries);

}  // namespace corvena::testserver
