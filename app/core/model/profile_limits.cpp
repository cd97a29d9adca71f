/*
 * Counts characters and line breaks of a bio and turns a breached limit into a message. The
 * formatter uses the same validation, so typing and checking can't disagree.
 */
#include "core/model/profile_limits.h"

#include "core/base/text_length.h"

namespace corvena::model {

qsizetype profileBioCharacterCount(const QString& bio) {
    return text::codePoints(bio);
}

qsizetype profileBioLineBreakCount(const QString& bio) {
    qsizetype count = 0;
    for (qsizetype i = 0; i < bio.size(); ++i) {
        if (bio[i] == u'\r') {
            ++count;
            // Steps over the LF of a pair so it isn't counted again: "a\r\nb" gives 1, "\n\r"
            // gives 2.
            if (i + 1 < bio.size() && bio[i + 1] == u'\n') {
                ++i;
            }
        } else if (bio[i] == u'\n') {
            ++count;
        }
    }
    return count;
}

std::optional<QString> profileBioValidationError(const QString& bio) {
    if (profileBioCharacterCount(bio) > 200) {
        return QStringLiteral("个性签名最多200字");
    }
    // Three breaks pass, the fourth fails.
    if (profileBioLineBreakCount(bio) >= 4) {
        return QStringLiteral("个性签名最多3次换行");
    }
    return std::nullopt;
}

TextEditingValue ProfileBioInputFormatter::formatEditUpdate(const TextEditingValue& oldValue,
                                                            const TextEditingValue& newValue) const {
    // The old value returns whole, caret and composing range included.
    return profileBioValidationError(newValue.text) ? oldValue : newValue;
}

}  // namespace corvena::model
