/*
 * Converts UTF-8 text to UTF-16, shortens UTF-16 text and reads strings out of argument maps,
 * reporting bad or missing input through the return value.
 */
#include "host/text_arguments.h"

#include <QStringDecoder>

namespace corvena::host {

std::optional<QString> strictUtf8ToUtf16(const std::string& text) {
    // `Stateless` makes a sequence cut off at the end of the text an error instead of holding it
    // for a next call.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
    QString converted = decoder.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return converted;
}

QString Utf8ToWide(const std::string& text) {
    return strictUtf8ToUtf16(text).value_or(QString());
}

QString TruncateWide(const QString& text, qsizetype units) {
    if (text.size() <= units) {
        return text;
    }
    qsizetype keep = units;
    // For "ab" plus an emoji (4 units) and a limit of 3, the third unit is a high half, so 2 units
    // are kept.
    if (keep > 0 && text.at(keep - 1).isHighSurrogate()) {
        --keep;
    }
    return text.left(keep);
}

std::string GetStringArgument(const embedding::EncodableValue& map, const std::string& key) {
    const embedding::EncodableValue* entry = map.find(key);
    if (entry == nullptr) {
        return {};
    }
    const auto* text = entry->getIf<std::string>();
    return text == nullptr ? std::string() : *text;
}

}  // namespace corvena::host
