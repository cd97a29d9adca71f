/*
 * Takes the campaign form from an empty draft to a submitted campaign. Construction makes the
 * idempotency keys and starts loading the placements; submitTask() refuses to run until that load
 * has succeeded. It then checks the fields, uploads the picture if no cover address is held yet,
 * and sends the campaign with that address. pick() resets the picture, its asset key and its cover
 * address together, while the campaign key follows the content last sent. Coroutines test a
 * QPointer and _closing after an await before they touch the form again.
 */
#include "ui/coins/advertising_campaign_form_state.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPointer>

#include "core/api/api_client.h"
#include "core/api/records/client_records.h"
#include "core/base/errors.h"
#include "core/payments/advertising_texts.h"
#include "ui/kit/app_notice.h"
#include "ui/kit/quiet_task.h"

namespace corvena::ui {

using payments::Json;

namespace {

// 10,485,760 bytes. A file of exactly this size is still read into memory; with one byte more the
// draft carries no bytes, just path, name, kind and size.
constexpr qint64 kMaximumImageBytes = 10 * 1024 * 1024;

class CampaignRefusal : public StateException {
public:
    explicit CampaignRefusal(const QString& text) : StateException(text.toStdString()) {}
};

}  // namespace

AdvertisingCampaignFormState::AdvertisingCampaignFormState(Services services, QObject* parent)
    : QObject(parent), _services(std::move(services)) {
    // A caller can pass a null clock in place of the default, and newKey() dereferences it, so
    // this stands before the first key is made.
    if (!_services.clock) {
        _services.clock = Clock::system();
    }
    _campaignKey = newKey(QStringLiteral("ad_campaign"));
    _assetKey = newKey(QStringLiteral("ad_asset"));
    reloadConfiguration();
}

// QPointer is cleared only later, in ~QObject. The flag covers the time until then, when a late
// callback would still find the pointer set.
AdvertisingCampaignFormState::~AdvertisingCampaignFormState() {
    _closing = true;
}

QString AdvertisingCampaignFormState::newKey(const QString& prefix) const {
    return api::createIdempotencyKey(prefix, *_services.clock);
}

QVariantList AdvertisingCampaignFormState::placementChoices() const {
    QVariantList choices;
    for (const auto& placement : _placements) {
        choices.append(QVariantMap{{QStringLiteral("name"), placement.name},
                                   {QStringLiteral("text"), placement.choiceText()}});
    }
    return choices;
}

// An empty _selected equals no name, so no choice gives -1, as does a chosen name that the current
// list lacks. loadConfiguration() relies on the second case.
int AdvertisingCampaignFormState::selectedIndex() const {
    for (std::size_t i = 0; i < _placements.size(); ++i) {
        if (_selected == _placements[i].name) {
            return int(i);
        }
    }
    return -1;
}

QUrl AdvertisingCampaignFormState::imageUrl() const {
    return _image && _image->path ? QUrl::fromLocalFile(*_image->path) : QUrl();
}

QString AdvertisingCampaignFormState::submitLabel() const {
    return _submitting ? _stage + QStringLiteral("…") : QStringLiteral("提交审核");
}

bool AdvertisingCampaignFormState::submitEnabled() const {
    return !_submitting && !_loading && _configError.isEmpty() && !_placements.empty();
}

void AdvertisingCampaignFormState::setFields(const QString& title, const QString& body, const QString& target,
                                             const QString& budget) {
    _title = title;
    _body = body;
    _target = target;
    _budget = budget;
    emit changed();
}

void AdvertisingCampaignFormState::selectPlacement(int index) {
    if (_submitting || _loading || !_configError.isEmpty() || index < 0 || index >= int(_placements.size())) {
        return;
    }
    _selected = _placements[std::size_t(index)].name;
    _placementError.clear();
    emit changed();
}

// --- Configuration ---------------------------------------------------------------------

void AdvertisingCampaignFormState::reloadConfiguration() {
    detachQuietly(this, loadConfiguration(), "advertising configuration load");
}

// Replaces the placements only after a valid answer. On failure the old list and choice stay, but
// _configError blocks selecting and submitting until a reload succeeds.
OwnedTask<void> AdvertisingCampaignFormState::loadConfiguration() {
    QPointer<AdvertisingCampaignFormState> self(this);
    _loading = true;
    _configError.clear();
    emit changed();
    try {
        auto client = _services.client;
        auto request = client->advertisingWallet();
        const Json wallet = co_await std::move(request);
        const Json& placements = payments::member(wallet, "placements");
        if (!placements.is_array()) {
            throw FormatException("advertising placements missing");
        }
        auto open = payments::openAdvertisingPlacements(placements);
        if (self && !_closing) {
            _placements = std::move(open);
            // The choice goes by name. With B chosen from [A, B], a reload to [B, C] moves the
            // index from 1 to 0, and a reload to [A, C] clears the choice.
            if (selectedIndex() < 0) {
                _selected.reset();
            }
        }
    } catch (...) {
        if (self && !_closing) {
            _configError =
                QStringLiteral("广告配置加载失败：") + payments::advertisingFailure(std::current_exception());
        }
    }
    if (self && !_closing) {
        _loading = false;
        emit changed();
    }
}

// --- Picking ---------------------------------------------------------------------------

void AdvertisingCampaignFormState::pickFile(const QUrl& file) {
    if (_submitting || !file.isLocalFile()) {
        return;
    }
    repository::AttachmentDraft draft;
    draft.path = file.toLocalFile();
    const QFileInfo info(*draft.path);
    draft.name = info.fileName();
    // The upload refuses what is no picture or too large for memory; the notice then names its stage.
    draft.kind =
        QImageReader::imageFormat(*draft.path).isEmpty() ? QStringLiteral("file") : QStringLiteral("image");
    draft.byteSize = info.size();
    // A file that does not exist reports size 0, so it passes this limit and fails in open()
    // below. That path returns before pick() and leaves the earlier picture in place.
    if (info.size() <= kMaximumImageBytes) {
        QFile picked(*draft.path);
        if (!picked.open(QIODevice::ReadOnly)) {
            _notice = QStringLiteral("选择广告图片：") + picked.errorString();
            emit changed();
            return;
        }
        draft.bytes = picked.readAll();
    }
    pick(std::move(draft));
}

bool AdvertisingCampaignFormState::dropFiles(const QList<QUrl>& files) {
    if (_submitting) {
        return false;
    }
    for (const QUrl& file : files) {
        if (file.isLocalFile()) {
            pickFile(file);
            return true;
        }
    }
    return false;
}

void AdvertisingCampaignFormState::pick(repository::AttachmentDraft draft) {
    if (_submitting) {
        return;
    }
    _image = std::move(draft);
    // Address and key belong to the previous picture. With the old address kept, submitTask()
    // would skip the upload and send the campaign with the wrong image.
    _coverUrl.reset();
    _assetKey = newKey(QStringLiteral("ad_asset"));
    emit changed();
}

// --- Submitting ------------------------------------------------------------------------

bool AdvertisingCampaignFormState::checkFields() {
    // All four checks run before the result is formed, so the user sees the wrong fields together.
    // A field that passes gets an empty text, which clears its earlier error.
    _titleError = payments::campaignTitleError(_title);
    _targetError = payments::campaignTargetError(_target);
    _placementError = _selected ? QString() : QStringLiteral("请选择已开放的广告位");
    _budgetError = payments::campaignBudgetError(_budget);
    emit changed();
    return _titleError.isEmpty() && _targetError.isEmpty() && _placementError.isEmpty() &&
           _budgetError.isEmpty();
}

void AdvertisingCampaignFormState::submit() {
    detachQuietly(
        this,
        [](AdvertisingCampaignFormState* form) -> QCoro::Task<void> {
            // The form comes in as a parameter, not a capture: parameters are copied into the
            // coroutine frame, while captures live in the lambda object, a temporary that is gone
            // when the coroutine resumes.
            auto running = form->submitTask();
            co_await std::move(running);
        }(this),
        "advertising campaign submit");
}

OwnedTask<bool> AdvertisingCampaignFormState::submitTask() {
    if (_submitting || _loading || !_configError.isEmpty()) {
        co_return false;
    }
    const bool fieldsPass = checkFields();
    if (!fieldsPass) {
        co_return false;
    }
    // checkFields() has already turned away a missing placement, so in practice this catches a
    // missing picture, which has no error text of its own.
    if (!_image || !_selected) {
        _notice = QStringLiteral("请选择广告图片和已开放的广告位");
        emit changed();
        co_return false;
    }
    QPointer<AdvertisingCampaignFormState> self(this);
    _submitting = true;
    _notice.clear();
    _progress.reset();
    emit changed();
    bool submitted = false;
    try {
        auto client = _services.client;
        // After a failed campaign request the address is still held, so a retry goes straight to
        // the submission step.
        if (!_coverUrl) {
            _stage = QStringLiteral("上传广告图片");
            emit changed();
            auto onProgress = [self](std::int64_t sent, std::int64_t total) {
                // Without a positive total there is no fraction to show, so the report is dropped;
                // 512 of 2048 bytes gives 0.25.
                if (self && !self->_closing && total > 0) {
                    self->_progress = double(sent) / double(total);
                    emit self->changed();
                }
            };
            repository::AttachmentDraft image = *_image;
            const QString assetKey = _assetKey;
            auto upload =
                client->uploadSocialImage(std::move(image), QStringLiteral("post"), assetKey, onProgress);
            const model::SocialImage uploaded = co_await std::move(upload);
            // self is tested first, because _closing is a member and must not be read once the
            // form is gone.
            if (!self || _closing) {
                co_return false;
            }
            if (uploaded.downloadUrl.isEmpty()) {
                throw CampaignRefusal(QStringLiteral("广告素材需要对象存储，请稍后重试"));
            }
            _coverUrl = uploaded.downloadUrl;
        }
        _stage = QStringLiteral("提交审核");
        emit changed();
        // The JSON array keeps the borders between fields: title "ab" with body "c" and title "a"
        // with body "bc" would look alike if merely joined.
        const Json signatureParts =
            Json::array({_title.trimmed().toStdString(), _body.trimmed().toStdString(),
                         _target.trimmed().toStdString(), _coverUrl->trimmed().toStdString(),
                         _selected->trimmed().toStdString(), _budget.trimmed().toStdString()});
        const QString signature = QString::fromStdString(signatureParts.dump());
        // The first request uses the constructor's key. Sending A twice keeps the key; sending A
        // and then an edited B takes a new one. The signature is stored before the request goes
        // out, so an attempt whose answer was lost counts too.
        if (_lastSignature && *_lastSignature != signature) {
            _campaignKey = newKey(QStringLiteral("ad_campaign"));
        }
        _lastSignature = signature;
        Json campaign = Json::object();
        campaign["title"] = _title.trimmed().toStdString();
        campaign["body"] = _body.trimmed().toStdString();
        campaign["targetUrl"] = _target.trimmed().toStdString();
        campaign["coverUrl"] = _coverUrl->toStdString();
        campaign["placement"] = _selected->toStdString();
        campaign["budgetMajor"] = _budget.trimmed().toStdString();
        campaign["idempotencyKey"] = _campaignKey.toStdString();
        auto create = client->createAdvertisingWalletCampaign(std::move(campaign));
        const Json answer = co_await std::move(create);
        // An answer without a text id is handled as a failure: the form stays open, and an
        // unchanged retry goes out under the same key.
        if (!payments::member(answer, "id").is_string()) {
            throw FormatException("campaign identifier missing");
        }
        if (self && !_closing) {
            if (_services.notices != nullptr) {
                _services.notices->show(QStringLiteral("计划已提交，当前待审核，审核通过后按有效曝光投放"));
            }
            submitted = true;
        }
    } catch (...) {
        if (self && !_closing) {
            // _stage is set before each step, so here it names the one that threw.
            _notice = _stage + QStringLiteral("：") + payments::advertisingFailure(std::current_exception()) +
                      QStringLiteral("。表单和已上传素材已保留，可重试");
        }
    }
    if (self && !_closing) {
        _submitting = false;
        emit changed();
        if (submitted) {
            emit closed(true);
        }
    }
    co_return submitted;
}

}  // namespace corvena::ui
