// libFuzzer entry for opening a sealed answer: the first byte picks the HTTP
// status, the rest is the answer's body. Opening either gives the answer (a
// 204, a plain error, or the decrypted body) or refuses it with a format error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/api/request_envelope.h"
#include "core/base/errors.h"
#include "core/base/json_reader.h"

namespace {

using namespace corvena;

// The exchange the seeds were sealed for.
const QString kJti = QStringLiteral("ZnV6empOaS0wMDAwMDAw");
const QString kResponseKey = QStringLiteral("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");
constexpr int kStatuses[] = {200, 201, 204, 400, 404, 409, 500, 502};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const api::SecureApiExchange exchange(kJti, kResponseKey);
    api::HttpResponse answer;
    answer.statusCode = kStatuses[data[0] % std::size(kStatuses)];
    answer.body = QByteArray(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
    try {
        const api::HttpResponse opened = exchange.open(answer);
        if (opened.statusCode != answer.statusCode) {
            std::abort();
        }
        // What the client reads of an opened answer next.
        json::tryParse(opened.body.toStdString());
    } catch (const FormatException&) {
    }
    return 0;
}
