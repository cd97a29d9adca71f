/*
 * Drives the panel for another user as a small chain of steps. open() stores a copy of the profile
 * and shows the panel, choose() closes it and moves on to the remark sheet, the block question or
 * the report page, and the two coroutines carry out the answer against the repository. Once a
 * request has been awaited, this object may be gone, so members are touched only after checking
 * the guarded self pointer.
 */
#include "ui/profile/profile_user_actions.h"

#include "ui/kit/quiet_task.h"

namespace corvena::ui {

ProfileUserActions::ProfileUserActions(repository::SocialRepository* repository,
                                       std::function<void(const QString&)> notice, QObject* parent)
    : QObject(parent), _repository(repository), _notice(std::move(notice)) {}

void ProfileUserActions::detach(QCoro::Task<void> task) {
    detachQuietly(this, std::move(task), "profile user actions");
}

QString ProfileUserActions::name() const {
    if (!_profile) {
        return {};
    }
    return _repository ? _repository->userName(_profile->id(), _profile->displayName())
                       : _profile->displayName();
}

QString ProfileUserActions::remarkLabel() const {
    const bool hasRemark = _profile && _repository && _repository->userRemark(_profile->id());
    return hasRemark ? QStringLiteral("修改备注") : QStringLiteral("设置备注");
}

QString ProfileUserActions::blockText() const {
    return blocked() ? QStringLiteral("取消拉黑后，可重新与对方建立联系。")
                     : QStringLiteral("拉黑后将停止私聊、解除关注，并隐藏对方的广场动态。");
}

void ProfileUserActions::open(const model::PublicUserProfile& profile) {
    // Refused while any step is open, so the stored profile cannot change under a remark being
    // written or a block question.
    if (_panelOpen || _remarkOpen || _blockQuestionOpen) {
        return;
    }
    _profile = profile;
    _panelOpen = true;
    emit changed();
}

void ProfileUserActions::choose(const QString& id) {
    if (!_panelOpen) {
        return;
    }
    // The panel closes for any id, including the empty one of a dismissal; the branches below only
    // decide what follows.
    _panelOpen = false;
    if (id == u"remark" && _profile) {
        // The sheet starts with the remark already set, or empty, and without the error of an
        // earlier attempt.
        _remarkText = _repository ? _repository->userRemark(_profile->id()).value_or(QString()) : QString();
        _remarkError.reset();
        _remarkOpen = true;
    } else if (id == u"block" && _profile) {
        _blockQuestionOpen = true;
    } else if (id == u"report" && _profile && _report) {
        _report(_profile->id(), name());
    }
    emit changed();
}

void ProfileUserActions::closeRemark() {
    // The sheet stays open during a save, so a failure still has a place to appear.
    if (_remarkOpen && !_savingRemark) {
        _remarkOpen = false;
        emit changed();
    }
}

OwnedTask<void> ProfileUserActions::saveRemarkAsync(QString text) {
    const QPointer<ProfileUserActions> self(this);
    const QPointer<repository::SocialRepository> repo = _repository;
    if (_savingRemark || !_remarkOpen || !_profile || !repo) {
        co_return;
    }
    // Kept before the request so the sheet still holds the typed text if saving fails.
    _remarkText = text;
    _savingRemark = true;
    _remarkError.reset();
    emit changed();
    try {
        auto saving = repo->setUserRemark(_profile->id(), text);
        co_await std::move(saving);
        if (self) {
            _savingRemark = false;
            _remarkOpen = false;
            emit changed();
        }
    } catch (const std::exception&) {
        // On failure the sheet stays open with the text and the error, ready for another try.
        if (self) {
            _savingRemark = false;
            _remarkError = QString::fromUtf8(kRemarkFailed);
            emit changed();
        }
    }
}

OwnedTask<void> ProfileUserActions::answerBlockAsync(bool yes) {
    const QPointer<ProfileUserActions> self(this);
    const QPointer<repository::SocialRepository> repo = _repository;
    if (!_blockQuestionOpen || !_profile) {
        co_return;
    }
    // Closed before the request starts, so a second answer finds no open question and cannot send
    // the change twice.
    _blockQuestionOpen = false;
    emit changed();
    if (!yes || !repo) {
        co_return;
    }
    // Fixed before the request and used again for the toast: a profile loaded as blocked gives
    // false, which unblocks and reports 已取消拉黑.
    const bool target = !blocked();
    try {
        auto changing = repo->setBlocked(_profile->id(), target);
        co_await std::move(changing);
        if (self && _notice) {
            _notice(target ? QStringLiteral("已拉黑") : QStringLiteral("已取消拉黑"));
        }
    } catch (const std::exception&) {
        if (self && _notice) {
            _notice(QString::fromUtf8(kActionFailed));
        }
    }
}

}  // namespace corvena::ui
