/*
 * Keeps a list selected from a repository and announces it to the view. The selector is either a
 * C++ callable or a QML function, and setting one clears the other. A new repository or selector
 * always announces the result, while a change within the repository does so only if the list
 * differs.
 */
#include "ui/kit/chat_region_builder.h"

#include <QLoggingCategory>

namespace corvena::ui {

namespace {
Q_LOGGING_CATEGORY(lcRegion, "corvena.ui.region")
}  // namespace

ChatRegionBuilder::ChatRegionBuilder(QObject* parent) : QObject(parent) {}

void ChatRegionBuilder::setRepository(repository::SocialRepository* repository) {
    if (_repository == repository) {
        return;
    }
    // Without this, the previous repository would go on triggering selections.
    disconnect(_listening);
    _repository = repository;
    if (repository != nullptr) {
        _listening = connect(repository, &repository::SocialRepository::changed, this,
                             &ChatRegionBuilder::onRepositoryChanged);
    }
    emit repositoryChanged();
    refresh();
}

void ChatRegionBuilder::setSelector(Selector selector) {
    _selector = std::move(selector);
    _function = QJSValue();
    emit selectorChanged();
    refresh();
}

void ChatRegionBuilder::setSelectorFunction(const QJSValue& function) {
    // Undefined and null are accepted as a way to clear the selector, which leaves the list empty.
    if (!function.isCallable() && !function.isUndefined() && !function.isNull()) {
        qCWarning(lcRegion) << "a region's selector must be a function";
        return;
    }
    _function = function;
    _selector = nullptr;
    emit selectorChanged();
    refresh();
}

void ChatRegionBuilder::classBegin() {
    // QML calls this before it assigns properties and componentComplete() after, so the initial
    // bindings lead to one selection instead of one each.
    _ready = false;
}

void ChatRegionBuilder::componentComplete() {
    _ready = true;
    refresh();
}

void ChatRegionBuilder::onRepositoryChanged() {
    if (!_ready) {
        return;
    }
    QVariantList next = select();
    if (next != _selection) {
        _selection = std::move(next);
        emit changed();
    }
}

void ChatRegionBuilder::refresh() {
    if (!_ready) {
        return;
    }
    _selection = select();
    emit changed();
}

QVariantList ChatRegionBuilder::select() const {
    if (!_repository) {
        return {};
    }
    if (_selector) {
        return _selector();
    }
    if (!_function.isCallable()) {
        return {};
    }
    const QJSValue answer = _function.call();
    if (answer.isError()) {
        qCWarning(lcRegion) << "a region's selector failed:" << answer.toString();
        // A selector that throws keeps the last good list, so the region does not go blank.
        return _selection;
    }
    return answer.toVariant().toList();
}

}  // namespace corvena::ui
