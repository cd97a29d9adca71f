// Voice messages on this device: which were played or transcribed, and the
// cached transcripts, kept in the account's chat preferences. Nothing of it
// reaches the server; only asking for a transcript does.
#include "core/api/api_client.h"
#include "core/chat/chat_preferences.h"
#include "core/repository/server/api_social_repository.h"

namespace corvena::repository::server {

bool ApiSocialRepository::voicePlayed(const QString& chatId, const QString& messageId) const {
    return _chatPreferences->voicePlayed(chatId, messageId);
}

bool ApiSocialRepository::voiceTranscribed(const QString& chatId, const QString& messageId) const {
    return _chatPreferences->voiceTranscribed(chatId, messageId);
}

std::optional<chat::VoiceTranscript> ApiSocialRepository::voiceTranscriptCache(
    const QString& chatId, const QString& messageId) const {
    return _chatPreferences->voiceTranscript(chatId, messageId);
}

// Each throws the preferences' "会话设置保存失败" when the write fails; the
// change stays in memory.
QCoro::Task<void> ApiSocialRepository::markVoicePlayed(QString chatId, QString messageId) {
    _chatPreferences->markVoicePlayed(chatId, messageId);
    co_return;
}

QCoro::Task<void> ApiSocialRepository::markVoiceTranscribed(QString chatId, QString messageId) {
    _chatPreferences->markVoiceTranscribed(chatId, messageId);
    co_return;
}

QCoro::Task<void> ApiSocialRepository::saveVoiceTranscriptCache(QString chatId, QString messageId,
                                                                QString text, bool visible) {
    _chatPreferences->saveVoiceTranscript(chatId, messageId, text, visible);
    co_return;
}

QCoro::Task<QString> ApiSocialRepository::transcribeVoice(QString chatId, QString messageId) {
    _requireActive();
    const auto client = _client;
    auto asking = client->transcribeVoice(chatId, messageId);
    const Json answer = co_await std::move(asking);
    const auto text = answer.find("text");
    if (text == answer.end() || text->is_null()) {
        co_return QString();
    }
    co_return QString::fromStdString(text->is_string() ? text->get<std::string>() : text->dump());
}

}  // namespace corvena::repository::server
