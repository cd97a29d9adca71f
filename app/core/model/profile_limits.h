#pragma once

#include <QString>
#include <optional>

namespace corvena::model {

// Code points: a character outside the basic plane counts once.
qsizetype profileBioCharacterCount(const QString& bio);
// A CR LF pair, a lone CR and a lone LF each count once.
qsizetype profileBioLineBreakCount(const QString& bio);
// "个性签名最多200字" or "个性签名最多3次换行"; the length rule is checked first.
std::optional<QString> profileBioValidationError(const QString& bio);

// What a text field holds: the text with its caret or selection and the
// composing range of an input method (-1 when none).
struct TextEditingValue {
    QString text;
    int selectionBase = -1;
    int selectionExtent = -1;
    int composingStart = -1;
    int composingEnd = -1;

    bool operator==(const TextEditingValue&) const = default;
};

// Refuses an edit of the bio field as a whole when its result breaks a limit.
class ProfileBioInputFormatter {
public:
    TextEditingValue formatEditUpdate(const TextEditingValue& oldValue,
                                      const TextEditingValue& newValue) const;
};

}  // namespace corvena::model
