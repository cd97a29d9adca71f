/*
 * Keeps fault rules in the order they were added and gives a request the first one whose method,
 * caller and path all fit.
 */
#include "fault_plan.h"

#include <QRegularExpression>

namespace corvena::testserver {

void FaultPlan::add(FaultRule rule) {
    _rules.push_back(std::move(rule));
}

void FaultPlan::clear() {
    _rules.clear();
}

std::optional<FaultRule> FaultPlan::take(const QByteArray& method, const QString& path,
                                         const QString& callerId) {
    for (auto& rule : _rules) {
        // A used-up rule stays in the list but is passed over, so a later rule that fits can take
        // its place.
        if (rule.uses == 0) {
            continue;
        }
        if (!rule.method.isEmpty() && rule.method != method) {
            continue;
        }
        if (!rule.callerId.isEmpty() && rule.callerId != callerId) {
            continue;
        }
        // Anchoring makes the pattern cover the whole path, not a part of it.
        const QRegularExpression pattern(QRegularExpression::anchoredPattern(rule.pathPattern));
        if (!pattern.match(path).hasMatch()) {
            continue;
        }
        // A negative count is never lowered, so such a rule applies until clear().
        if (rule.uses > 0) {
            --rule.uses;
        }
        return rule;
    }
    return std::nullopt;
}

}  // namespace corvena::testserver
