#include "fault_plan.h"

#include <QRegularExpression>

namespace corvena::testserver {

void FaultPlan::add(FaultRule rule) {
    _rules.push_back(std::move(rule));
}

void FaultPlan::clear() {
    _rules.clear();
}

std::optional<FaultRule> FaultPlan::take(const QByteArray& method, const QString& path) {
    for (auto& rule : _rules) {
        if (rule.uses == 0) {
            continue;
        }
        if (!rule.method.isEmpty() && rule.method != method) {
            continue;
        }
        const QRegularExpression pattern(QRegularExpression::anchoredPattern(rule.pathPattern));
        if (!pattern.match(path).hasMatch()) {
            continue;
        }
        if (rule.uses > 0) {
            --rule.uses;
        }
        return rule;
    }
    return std::nullopt;
}

}  // namespace corvena::testserver
