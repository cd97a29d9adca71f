/*
 * Keeps a form and several lists for a page in step with server answers. The JSON of the last
 * answers sits in _support, _plansJson and _inquiriesJson; the rebuild methods turn it and the
 * current selection into the rows the view reads, so a change to one of these sources needs the
 * matching rebuild. The constructor fills form and cards from local data, then starts reload().
 * Sending an inquiry and opening support are coroutines with a busy flag each, and they test a
 * weak handle on _alive after a wait before they touch members.
 */
#include "ui/membership/enterprise_custom_state.h"

#include <qcoro/qcorotask.h>

#include <array>

#include "core/api/api_client.h"
#include "core/api/api_exceptions.h"
#include "core/base/iso_time.h"
#include "core/repository/social_repository.h"
#include "ui/kit/app_notice.h"
#include "ui/kit/quiet_task.h"

namespace corvena::ui {
namespace {

using payments::Json;
using payments::memberText;

// One choice of team size. The code is what the selection stores and submit sends; size and
// edition are display text, joined in the form as "500–1000 人 · 成长团队版", while sizeLabel uses the
// size alone.
struct TeamScale {
    const char* code;
    const char* size;
    const char* edition;
};
// Rows appear in the form in this order. The first code is also the initial _teamSize, so renaming
// it here alone would leave no row marked at the start.
constexpr std::array<TeamScale, 4> kTeamScales{{
    {"500_1000", "500–1000 人", "成长团队版"},
    {"1000_5000", "1000–5000 人", "旗舰集群版"},
    {"5000_plus", "5000 人以上", "超大规模"},
    {"private_deploy", "私有化部署", "独立专享"},
}};

// A capability an inquiry can ask for. The code private_deploy exists both here and among the team
// sizes, but the two selections are stored apart, so picking one does not mark the other.
struct Need {
    const char* code;
    const char* label;
};
constexpr std::array<Need, 6> kNeeds{{
    {"large_meeting", "千人/万人高并发会议"},
    {"large_group", "万人超大群组"},
    {"dedicated_cluster", "独立多机媒体集群"},
    {"unlimited_screen", "不限时高清视频投屏"},
    {"private_deploy", "私有化/品牌定制"},
    {"custom_feature", "专属功能开发"},
}};

// A reference card on its way to the row model, from the support JSON or from the built-in list.
// Its id is compared with the chosen team size code to decide whether it is marked.
struct PlanCard {
    QString id;
    QString badge;
    QString scale;
    QStringList points;
};

// Used when the support object yields no usable card. The ids repeat team size codes so that one
// can be marked; 5000_plus has no card, so with that size chosen none of these is marked.
std::vector<PlanCard> builtInCards() {
    return {
        {QStringLiteral("500_1000"),
         QStringLiteral("成长团队版"),
         QStringLiteral("500–1,000 人规模"),
         {QStringLiteral("单场会议扩容至 500–1,000 人同时在线"),
          QStringLiteral("不限时高清 1080P/720P 投屏与最多 6 路视频"),
          QStringLiteral("专属群组扩容白名单 + 会议室专属方案徽标")}},
        {QStringLiteral("1000_5000"),
         QStringLiteral("旗舰集群版"),
         QStringLiteral("1,000–5,000 人规模"),
         {QStringLiteral("独立专属多台 LiveKit 媒体服务器节点与带宽独享"),
          QStringLiteral("千人级实时会议自动负载均衡调度 + 容灾备份"),
          QStringLiteral("7×24 专属技术支持群 + 对公合同与增值税专票")}},
        {QStringLiteral("private_deploy"),
         QStringLiteral("私有化专享版"),
         QStringLiteral("大型企业 / 机构独立部署"),
         {QStringLiteral("全栈私有云或本地机房部署，数据 100% 自主掌控"),
          QStringLiteral("定制品牌 Logo、专属域名、定制审批/风控与 API 对接"),
          QStringLiteral("架构师一对一驻场/远程交付与年度 SLA 保障")}},
    };
}

QString trimmedText(const Json& object, const char* key) {
    return memberText(object, key).value_or(QString()).trimmed();
}

// The map elements of `answer[key]`, or an empty list.
Json objectsOf(const Json& answer, const char* key) {
    Json rows = Json::array();
    if (answer.is_object() && answer.contains(key) && answer[key].is_array()) {
        for (const Json& row : answer[key]) {
            // The lists are later read by key, so a null or a bare number among the rows is
            // dropped here instead of being checked at each use.
            if (row.is_object()) {
                rows.push_back(row);
            }
        }
    }
    return rows;
}

// A number or text member as shown text; nothing when absent or null.
std::optional<QString> shownValue(const Json& object, const char* key) {
    if (!object.is_object() || !object.contains(key) || object[key].is_null()) {
        return std::nullopt;
    }
    const Json& value = object[key];
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    // dump() writes the JSON form, so the number 500 gives "500". Strings are handled above
    // because dump() would put quotes around them.
    return QString::fromStdString(value.dump());
}

// An ApiException supplies the text to show; for other exceptions the caller's UTF-8 fallback is
// used and what() is not shown.
QString errorText(const std::exception& error, const char* fallback) {
    if (const auto* api = dynamic_cast<const api::ApiException*>(&error)) {
        return api->message();
    }
    return QString::fromUtf8(fallback);
}

}  // namespace

// Whatever the opener passes, _support ends up an object, and later writes keep it so by testing
// is_object() first. The keys given to each model match the keys of the rows that the rebuild
// methods append.
EnterpriseCustomState::EnterpriseCustomState(Services services, payments::Json support, QObject* parent)
    : QObject(parent),
      _services(std::move(services)),
      _support(support.is_object() ? std::move(support) : Json::object()),
      _planCards({"cardId", "badge", "scale", "points", "selected"}),
      _teamScales({"code", "label", "selected"}),
      _needs({"code", "label", "selected"}),
      _plans({"title", "details"}),
      _inquiries({"title", "details", "status", "statusColor"}) {
    // Both run before the first reload, so there is something to show while the requests are under
    // way.
    rebuildForm();
    rebuildCards();
    detachQuietly(this, reload(), "enterprise plans");
}

EnterpriseCustomState::~EnterpriseCustomState() = default;

// A repeated value emits nothing. accent() depends on the flag and shares the changed signal, so
// the colour follows the theme.
void EnterpriseCustomState::setDark(bool dark) {
    if (_dark != dark) {
        _dark = dark;
        emit changed();
    }
}

QColor EnterpriseCustomState::accent() const {
    return _dark ? QColor(QStringLiteral("#D4B06A")) : QColor(QStringLiteral("#8E6B2E"));
}

QString EnterpriseCustomState::needsCounter() const {
    return QStringLiteral("已选 %1 项").arg(_selectedNeeds.size());
}

// Walks the table, not the selection, so labels keep table order whatever the order of clicks. The
// initial selection gives 千人/万人高并发会议、不限时高清视频投屏; an empty one gives a prompt.
QString EnterpriseCustomState::needsSummary() const {
    QStringList labels;
    for (const Need& need : kNeeds) {
        if (_selectedNeeds.contains(QLatin1String(need.code))) {
            labels.append(QString::fromUtf8(need.label));
        }
    }
    return labels.isEmpty() ? QStringLiteral("点击展开选择所需能力") : labels.join(QStringLiteral("、"));
}

// The text is compared before it is cut to 120 UTF-16 units. One of 130 units therefore differs
// from the stored text each time and emits, which lets a bound field take back the cut version.
void EnterpriseCustomState::setOrganizationName(const QString& text) {
    if (_organizationName != text) {
        _organizationName = text.left(120);
        emit textsChanged();
    }
}

void EnterpriseCustomState::setNotes(const QString& text) {
    if (_notes != text) {
        _notes = text.left(1000);
        emit textsChanged();
    }
}

// The selected flags are stored inside the rows, in the size list and on the cards alike, so both
// are rebuilt before changed is emitted. A code outside kTeamScales marks no row of the form.
void EnterpriseCustomState::selectTeamSize(const QString& code) {
    if (_teamSize != code) {
        _teamSize = code;
        rebuildForm();
        rebuildCards();
        emit changed();
    }
}

void EnterpriseCustomState::toggleNeed(const QString& code) {
    // removeOne reports whether the code was there, so one call both tests and removes. An added
    // code goes to the end, and submit sends the codes in that order.
    if (!_selectedNeeds.removeOne(code)) {
        _selectedNeeds.append(code);
    }
    rebuildForm();
    emit changed();
}

void EnterpriseCustomState::toggleNeedsPanel() {
    _needsExpanded = !_needsExpanded;
    emit changed();
}

void EnterpriseCustomState::back() {
    emit closeRequested();
}

void EnterpriseCustomState::rebuildForm() {
    QList<QVariantMap> scales;
    for (const TeamScale& scale : kTeamScales) {
        scales.append({{QStringLiteral("code"), QString::fromUtf8(scale.code)},
                       {QStringLiteral("label"), QString::fromUtf8(scale.size) + QStringLiteral(" · ") +
                                                     QString::fromUtf8(scale.edition)},
                       {QStringLiteral("selected"), _teamSize == QLatin1String(scale.code)}});
    }
    _teamScales.setRows(scales);
    QList<QVariantMap> needs;
    for (const Need& need : kNeeds) {
        needs.append({{QStringLiteral("code"), QString::fromUtf8(need.code)},
                      {QStringLiteral("label"), QString::fromUtf8(need.label)},
                      {QStringLiteral("selected"), _selectedNeeds.contains(QLatin1String(need.code))}});
    }
    _needs.setRows(needs);
}

// Has to run after a new _support and after a new team size, since each row carries its selected
// flag. Every field is checked for its type before it is read.
void EnterpriseCustomState::rebuildCards() {
    std::vector<PlanCard> cards;
    if (_support.contains("planCards") && _support["planCards"].is_array()) {
        for (const Json& entry : _support["planCards"]) {
            if (!entry.is_object()) {
                continue;
            }
            PlanCard card{
                trimmedText(entry, "id"), trimmedText(entry, "badge"), trimmedText(entry, "scale"), {}};
            if (entry.contains("points") && entry["points"].is_array()) {
                for (const Json& point : entry["points"]) {
                    const QString text = point.is_string()
                                             ? QString::fromStdString(point.get<std::string>()).trimmed()
                                             : QString();
                    if (!text.isEmpty()) {
                        card.points.append(text);
                    }
                }
            }
            // Badge and points are required, while id and scale may be empty. A card with an empty
            // id is still shown, but no code of kTeamScales can mark it.
            if (!card.badge.isEmpty() && !card.points.isEmpty()) {
                cards.push_back(std::move(card));
            }
        }
    }
    // The built-in cards replace the list as a whole: a single usable card from the support object
    // is enough to keep them out.
    if (cards.empty()) {
        cards = builtInCards();
    }
    QList<QVariantMap> rows;
    for (const PlanCard& card : cards) {
        rows.append({{QStringLiteral("cardId"), card.id},
                     {QStringLiteral("badge"), card.badge},
                     {QStringLiteral("scale"), card.scale},
                     {QStringLiteral("points"), card.points},
                     {QStringLiteral("selected"), card.id == _teamSize}});
    }
    _planCards.setRows(rows);
}

// Depends only on the stored answers, not on the form, so reload() is its one caller. objectsOf
// has made sure that each element is an object, which the lookups by key below count on.
void EnterpriseCustomState::rebuildLists() {
    QList<QVariantMap> plans;
    for (const Json& plan : _plansJson) {
        const QString label = memberText(plan, "planLabel").value_or(QString());
        QStringList details;
        // Each of these details is added only when present, so the joined line has no gaps. A plan
        // without a group, with 500 participants and 6 streams, starts 会议上限：500 人 · 同时视频/投屏：6 路.
        if (const auto group = shownValue(plan, "groupName")) {
            details.append(QStringLiteral("适用群组：") + *group);
        }
        if (const auto most = shownValue(plan, "maxParticipants")) {
            details.append(QStringLiteral("会议上限：") + *most + QStringLiteral(" 人"));
        }
        if (const auto streams = shownValue(plan, "maxActiveVideoStreams")) {
            details.append(QStringLiteral("同时视频/投屏：") + *streams + QStringLiteral(" 路"));
        }
        // The value -1 marks unlimited time; another number adds nothing to the line. The type is
        // tested first because reading a string as a double would throw.
        if (plan.contains("monthlyVideoSeconds") && plan["monthlyVideoSeconds"].is_number() &&
            plan["monthlyVideoSeconds"].get<double>() == -1) {
            details.append(QStringLiteral("不限时视频投屏"));
        }
        details.append(QStringLiteral("有效期至：") + formatDate(memberText(plan, "endsAt")));
        plans.append({{QStringLiteral("title"), label.isEmpty() ? QStringLiteral("企业专属定制方案") : label},
                      {QStringLiteral("details"), details.join(QStringLiteral(" · "))}});
    }
    _plans.setRows(plans);
    QList<QVariantMap> inquiries;
    for (const Json& inquiry : _inquiriesJson) {
        QStringList details;
        const QString size = sizeLabel(memberText(inquiry, "teamSize"));
        if (!size.isEmpty()) {
            details.append(size);
        }
        if (inquiry.contains("needs") && inquiry["needs"].is_array() && !inquiry["needs"].empty()) {
            QStringList labels;
            // At most two needs are shown. For large_meeting, large_group and custom_feature the
            // text is 千人/万人高并发会议、万人超大群组, and the third is left out.
            for (const Json& code : inquiry["needs"]) {
                if (labels.size() == 2) {
                    break;
                }
                labels.append(needLabel(code.is_string() ? QString::fromStdString(code.get<std::string>())
                                                         : QString::fromStdString(code.dump())));
            }
            details.append(labels.join(QStringLiteral("、")));
        }
        details.append(QStringLiteral("提交于 ") + formatDate(memberText(inquiry, "createdAt")));
        const QString status = memberText(inquiry, "status").value_or(QString());
        inquiries.append({{QStringLiteral("title"),
                           memberText(inquiry, "organizationName").value_or(QStringLiteral("企业定制咨询"))},
                          {QStringLiteral("details"), details.join(QStringLiteral(" · "))},
                          {QStringLiteral("status"), statusLabel(status)},
                          {QStringLiteral("statusColor"), statusColor(status)}});
    }
    _inquiries.setRows(inquiries);
}

// Applies the answers together once the last one is in. _loading starts true and is cleared at the
// end of the first run; later reloads do not raise it again.
OwnedTask<void> EnterpriseCustomState::reload() {
    const std::weak_ptr<bool> alive = _alive;
    // This copy in the coroutine frame keeps the client alive during the waits, even if the page
    // and its _services are gone.
    const std::shared_ptr<api::RuvexApiClient> client = _services.client;
    try {
        // Started together; each failure stands for an empty answer.
        auto guarded = [](QCoro::Task<Json> task, Json fallback) -> QCoro::Task<Json> {
            // Catching inside each wrapper keeps one failed request from discarding the other two
            // answers. The fallback is a by-value parameter and the lambda captures nothing, so a
            // suspended wrapper does not lean on its caller.
            try {
                co_return co_await std::move(task);
            } catch (const std::exception&) {
                co_return fallback;
            }
        };
        const Json noItems = {{"items", Json::array()}};
        auto inquiriesTask = guarded(client->myEnterpriseInquiries(), noItems);
        auto plansTask = guarded(client->myActiveCustomPlans(), noItems);
        auto catalogTask = guarded(client->membershipCatalog(), Json::object());
        const Json inquiries = co_await std::move(inquiriesTask);
        const Json plans = co_await std::move(plansTask);
        const Json catalog = co_await std::move(catalogTask);
        // One test after the last wait is enough, as no member is touched between the waits.
        if (alive.expired()) {
            co_return;
        }
        _inquiriesJson = objectsOf(inquiries, "items");
        _plansJson = objectsOf(plans, "items");
        // An empty or missing support object leaves the earlier _support in place, so what the
        // opener passed is not lost to a failed catalogue read.
        if (catalog.is_object() && catalog.contains("enterpriseSupport") &&
            catalog["enterpriseSupport"].is_object() && !catalog["enterpriseSupport"].empty()) {
            _support = catalog["enterpriseSupport"];
        }
        rebuildCards();
        rebuildLists();
    } catch (const std::exception& error) {
        // Failed requests are absorbed above, so this concerns other steps, such as applying the
        // answers. Control goes on to clear _loading, or the page would stay in its loading state.
        qWarning("enterprise plans: %s", error.what());
        if (alive.expired()) {
            co_return;
        }
    }
    _loading = false;
    emit changed();
}

void EnterpriseCustomState::submit() {
    detachQuietly(this, runSubmit(), "enterprise inquiry");
}

// A call during a running submission returns at once. The flag stays up until the reload that
// follows the sending has ended, not just until the server has accepted the inquiry.
OwnedTask<void> EnterpriseCustomState::runSubmit() {
    if (_submitting) {
        co_return;
    }
    // Trimmed copies are taken before the wait: a name made of blanks counts as missing, and
    // typing during the request does not alter what is sent.
    const QString name = _organizationName.trimmed();
    const QString notes = _notes.trimmed();
    if (name.isEmpty()) {
        toast(QString::fromUtf8(kNameMissing));
        co_return;
    }
    const std::weak_ptr<bool> alive = _alive;
    _submitting = true;
    emit changed();
    try {
        std::vector<QString> needs(_selectedNeeds.begin(), _selectedNeeds.end());
        auto sending = _services.client->submitEnterpriseInquiry(name, _teamSize, std::move(needs), notes);
        co_await std::move(sending);
        if (alive.expired()) {
            co_return;
        }
        // Only the typed texts are emptied; team size and needs stay chosen for a further inquiry.
        _organizationName.clear();
        _notes.clear();
        emit textsChanged();
        _needsExpanded = false;
        emit changed();
        toast(QString::fromUtf8(kSubmitted));
        // Brings the new inquiry into the list. The success notice comes first and reload()
        // absorbs its own failures, so a failed refresh is not reported as a failed submission.
        auto reloading = reload();
        co_await std::move(reloading);
    } catch (const std::exception& error) {
        if (alive.expired()) {
            co_return;
        }
        toast(errorText(error, kSubmitFailed));
    }
    if (!alive.expired()) {
        _submitting = false;
        emit changed();
    }
}

// Gives a target only if its kind is direct or group and its id is not blank. The caller relies on
// this when it treats a kind other than direct as a group.
std::optional<payments::Json> EnterpriseCustomState::resolvedTarget() const {
    if (!_support.contains("resolvedTarget") || !_support["resolvedTarget"].is_object()) {
        return std::nullopt;
    }
    const Json& target = _support["resolvedTarget"];
    const QString kind = memberText(target, "kind").value_or(QString());
    if ((kind != QLatin1String("direct") && kind != QLatin1String("group")) ||
        trimmedText(target, "id").isEmpty()) {
        return std::nullopt;
    }
    return target;
}

void EnterpriseCustomState::openOfficial() {
    detachQuietly(this, runOpenOfficial(), "official support");
}

// Uses the target in the support object at hand and asks the server only when there is none. A
// direct target leads to a chat, a group target to the openGroup callback.
OwnedTask<void> EnterpriseCustomState::runOpenOfficial() {
    if (_opening) {
        co_return;
    }
    const std::weak_ptr<bool> alive = _alive;
    _opening = true;
    emit changed();
    try {
        std::optional<Json> target = resolvedTarget();
        if (!target) {
            Json catalog = Json::object();
            // Caught separately, so that a failed fetch with no known target ends in the kNoTarget
            // notice and not in kOpenFailed.
            try {
                auto fetching = _services.client->membershipCatalog();
                catalog = co_await std::move(fetching);
            } catch (const std::exception&) {
                // Counts as a catalogue without support.
            }
            if (alive.expired()) {
                co_return;
            }
            if (catalog.is_object() && catalog.contains("enterpriseSupport") &&
                catalog["enterpriseSupport"].is_object()) {
                _support = catalog["enterpriseSupport"];
                rebuildCards();
            }
            target = resolvedTarget();
        }
        const QString kind = target ? memberText(*target, "kind").value_or(QString()) : QString();
        const QString id = target ? trimmedText(*target, "id") : QString();
        const QPointer<repository::SocialRepository> repository = _services.repository;
        if (id.isEmpty()) {
            toast(QString::fromUtf8(kNoTarget));
        } else if (kind == QLatin1String("direct")) {
            // The support account itself gets its own notice, and no chat with itself is
            // requested. The pointer is tested first because the repository may have gone during
            // the fetch above.
            if (repository && repository->accountId() == id) {
                toast(QString::fromUtf8(kOwnOfficial));
            } else if (!repository) {
                toast(QString::fromUtf8(kOpenFailed));
            } else {
                auto creating = repository->createDirectChat(id);
                const model::ChatPreview chat = co_await std::move(creating);
                if (alive.expired()) {
                    co_return;
                }
                if (_services.showChat) {
                    _services.showChat(chat);
                }
            }
        } else if (_services.openGroup) {
            // No test of _alive has to follow this wait directly, because nothing touches the page
            // before the test at the end.
            auto opening = _services.openGroup(id);
            co_await std::move(opening);
        } else {
            toast(QString::fromUtf8(kNoTarget));
        }
    } catch (const std::exception& error) {
        if (alive.expired()) {
            co_return;
        }
        toast(errorText(error, kOpenFailed));
    }
    // Notices, success and failures all arrive here, so the entry is freed again whenever the page
    // still exists.
    if (!alive.expired()) {
        _opening = false;
        emit changed();
    }
}

void EnterpriseCustomState::toast(const QString& text) {
    if (_services.notices != nullptr) {
        _services.notices->show(text);
    }
}

// A status outside this list reads as being processed, so an unfamiliar server value still has a
// text.
QString EnterpriseCustomState::statusLabel(const QString& status) {
    if (status == QLatin1String("new")) {
        return QStringLiteral("已提交 · 待跟进");
    }
    if (status == QLatin1String("contacted")) {
        return QStringLiteral("顾问已联系");
    }
    if (status == QLatin1String("quoting")) {
        return QStringLiteral("方案报价中");
    }
    if (status == QLatin1String("closed_won")) {
        return QStringLiteral("已开通");
    }
    if (status == QLatin1String("closed_lost")) {
        return QStringLiteral("已关闭");
    }
    return QStringLiteral("处理中");
}

// The status new has no branch here and shares the last colour with unknown values, although
// statusLabel gives it its own text.
QColor EnterpriseCustomState::statusColor(const QString& status) {
    if (status == QLatin1String("contacted")) {
        return QColor(QStringLiteral("#2E528A"));
    }
    if (status == QLatin1String("quoting")) {
        return QColor(QStringLiteral("#B47B21"));
    }
    if (status == QLatin1String("closed_won")) {
        return QColor(QStringLiteral("#16A34A"));
    }
    if (status == QLatin1String("closed_lost")) {
        return QColor(QStringLiteral("#9E9E9E"));
    }
    return QColor(QStringLiteral("#9A7432"));
}

// No code gives an empty text, which rebuildLists leaves out. A known code such as 1000_5000 gives
// 1000–5000 人; an unknown one is shown as it is.
QString EnterpriseCustomState::sizeLabel(const std::optional<QString>& code) {
    if (!code) {
        return {};
    }
    for (const TeamScale& scale : kTeamScales) {
        if (*code == QLatin1String(scale.code)) {
            return QString::fromUtf8(scale.size);
        }
    }
    return *code;
}

QString EnterpriseCustomState::needLabel(const QString& code) {
    for (const Need& need : kNeeds) {
        if (code == QLatin1String(need.code)) {
            return QString::fromUtf8(need.label);
        }
    }
    return code;
}

// A missing date and an unreadable one both give the text for no end date. Local time can shift
// the day: 2027-03-04T17:00:00Z becomes 2027/03/05 at UTC+8.
QString EnterpriseCustomState::formatDate(const std::optional<QString>& value) {
    if (value) {
        if (const auto time = IsoTime::parse(value->toStdString())) {
            return time->toLocal().toString(QStringLiteral("yyyy/MM/dd"));
        }
    }
    return QStringLiteral("长期有效");
}

}  // namespace corvena::ui
