// The post composer's editing of its drafts: the selected draft's preview,
// a video's cover frames, a turned picture, the editors' results and the
// return to the original, each stored before it is shown.
#include <QBuffer>
#include <QPointer>
#include <QTransform>
#include <algorithm>
#include <cmath>

#include "core/desktop/video_edit_channel.h"
#include "core/repository/social_repository.h"
#include "ui/kit/quiet_task.h"
#include "ui/media/image_editor_state.h"
#include "ui/media/video_editor_state.h"
#include "ui/plaza/post_composer_state.h"

namespace corvena::ui {

// Uses one decimal in MB from 1048576 bytes up and whole KB below that. 1572864 gives "1.5 MB" and
// 1536 rounds to "2 KB"; 500 bytes gives "0 KB", and 1048575 still reads "1024 KB".
QString PostComposerState::formatMediaSize(std::int64_t bytes) {
    if (bytes >= 1048576) {
        return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
    }
    return QString::number(std::llround(static_cast<double>(bytes) / 1024.0)) + QStringLiteral(" KB");
}

// The key for both _frames and _framesAsked. Path and position together name a frame, so a new
// cover position looks up another picture and leaves the earlier ones cached.
QString PostComposerState::frameKey(const QString& path, std::int64_t positionMs) {
    return path + QLatin1Char('#') + QString::number(positionMs);
}

// The inner max keeps the upper bound at 0 or more, which std::clamp needs, as its low bound must
// not exceed the high one. An empty list therefore gives 0, which is not a valid index: callers
// that read _media must test for empty first.
int PostComposerState::clampedSelection() const {
    return std::clamp(_selectedIndex, 0, std::max(0, static_cast<int>(_media.size()) - 1));
}

QString PostComposerState::selectedSizeText() const {
    return _media.empty() ? QString()
                          : formatMediaSize(_media[static_cast<std::size_t>(clampedSelection())].size());
}

// A video shows the cached frame at its cover position, or at 0 when none was chosen, and a null
// image until loadFrame has stored it. A picture is decoded from its bytes at full size on each
// call.
QImage PostComposerState::previewImage() const {
    if (_media.empty()) {
        return {};
    }
    const repository::AttachmentDraft& draft = _media[static_cast<std::size_t>(clampedSelection())];
    if (draft.kind == QStringLiteral("video")) {
        return draft.path ? _frames.value(frameKey(*draft.path, draft.videoCoverMs.value_or(0))) : QImage();
    }
    return draft.bytes ? QImage::fromData(*draft.bytes) : QImage();
}

// Offers the start and evenly spaced points within the video. With five choices, a 10 second video
// would give 0, 2000, 4000, 6000 and 8000 ms; the end itself is not offered. An unknown length, or
// one of a second or less, leaves just 0.
std::vector<std::int64_t> PostComposerState::coverPositions(const repository::AttachmentDraft& draft) const {
    std::vector<std::int64_t> positions{0};
    if (draft.durationSeconds && *draft.durationSeconds > 1) {
        const std::int64_t length = *draft.durationSeconds * 1000;
        for (int i = 1; i < kCoverChoices; ++i) {
            // Multiplying before dividing keeps the milliseconds that an integer step would round
            // away.
            positions.push_back(length * i / kCoverChoices);
        }
    }
    // A cover picked elsewhere, such as in the video editor, may lie between the even points. It
    // is added in order so that one of the choices can be marked as chosen.
    const std::int64_t chosen = draft.videoCoverMs.value_or(0);
    if (std::find(positions.begin(), positions.end(), chosen) == positions.end()) {
        positions.push_back(chosen);
        std::sort(positions.begin(), positions.end());
    }
    return positions;
}

// The rows for the selected video's covers. hasImage tells whether the frame is already cached,
// and the label is minutes and padded seconds: 75000 ms reads "1:15".
QVariantList PostComposerState::coverChoices() const {
    QVariantList choices;
    if (_media.empty()) {
        return choices;
    }
    const repository::AttachmentDraft& draft = _media[static_cast<std::size_t>(clampedSelection())];
    if (draft.kind != QStringLiteral("video") || !draft.path) {
        return choices;
    }
    for (const std::int64_t position : coverPositions(draft)) {
        choices.append(
            QVariantMap{{QStringLiteral("positionMs"), QVariant::fromValue<qint64>(position)},
                        {QStringLiteral("hasImage"), _frames.contains(frameKey(*draft.path, position))},
                        {QStringLiteral("chosen"), position == draft.videoCoverMs.value_or(0)},
                        {QStringLiteral("label"), QStringLiteral("%1:%2")
                                                      .arg(position / 60000)
                                                      .arg(position / 1000 % 60, 2, 10, QLatin1Char('0'))}});
    }
    return choices;
}

// Starts a load for each cover position of each video that has a path. setMedia calls this on
// every change of the list, so it must be cheap to repeat.
void PostComposerState::requestFrames() {
    if (!_videoEdit) {
        return;
    }
    for (const repository::AttachmentDraft& draft : _media) {
        if (draft.kind != QStringLiteral("video") || !draft.path) {
            continue;
        }
        for (const std::int64_t position : coverPositions(draft)) {
            const QString key = frameKey(*draft.path, position);
            // The key is marked before the load starts, so a later call does not grab the same
            // frame again while it is under way. loadFrame does not take the mark back when it
            // fails.
            if (!_framesAsked.contains(key)) {
                _framesAsked.insert(key);
                detachQuietly(this, loadFrame(*draft.path, position), "post composer frame");
            }
        }
    }
}

OwnedTask<void> PostComposerState::loadFrame(QString path, std::int64_t positionMs) {
    const QPointer<PostComposerState> self(this);
    // A copy of the shared pointer keeps the channel alive through the await even if the page lets
    // go of its own.
    const std::shared_ptr<desktop::VideoEditChannel> videoEdit = _videoEdit;
    QImage frame;
    try {
        auto grabbing = videoEdit->frame(path, kFrameEdge, positionMs);
        const QByteArray bytes = co_await std::move(grabbing);
        frame = QImage::fromData(bytes);
    } catch (...) {
        // No frame: the card keeps its placeholder.
    }
    // A null image is not stored, so hasImage stays false for a frame that could not be read or
    // decoded.
    if (self && !frame.isNull()) {
        self->_frames.insert(frameKey(path, positionMs), frame);
        emit self->mediaChanged();
    }
}

void PostComposerState::selectMedia(int index) {
    if (index < 0 || index >= static_cast<int>(_media.size()) || index == _selectedIndex) {
        return;
    }
    _selectedIndex = index;
    emit mediaChanged();
}

// A draft that still has its original opens the "choice" sheet first, since it can be edited
// further or restored. Without one, the editor is asked for directly through continueEdit.
void PostComposerState::editCurrent() {
    if (!canEdit()) {
        return;
    }
    _selectedIndex = clampedSelection();
    if (_media[static_cast<std::size_t>(_selectedIndex)].original) {
        emit editSheetRequested(QStringLiteral("choice"));
        return;
    }
    continueEdit();
}

void PostComposerState::continueEdit() {
    if (!canEdit()) {
        return;
    }
    const repository::AttachmentDraft& draft = _media[static_cast<std::size_t>(clampedSelection())];
    emit editSheetRequested(draft.kind == QStringLiteral("video") ? QStringLiteral("video")
                                                                  : QStringLiteral("image"));
}

void PostComposerState::turnPicture() {
    detachQuietly(this, turnImage(clampedSelection()), "post composer picture edit");
}

void PostComposerState::chooseCover(qint64 positionMs) {
    detachQuietly(this, changeCover(clampedSelection(), positionMs), "post composer cover");
}

void PostComposerState::restoreOriginal() {
    detachQuietly(this, restoreMedia(clampedSelection()), "post composer restore");
}

// The common end of turning, cover choice, restoring and both editors. It writes a changed copy of
// the list to the repository and calls setMedia only after the write succeeded, so a failure
// leaves the page on the list it showed before, with the given text as its error. The caller must
// have checked the index and the repository.
OwnedTask<void> PostComposerState::replaceStored(int index, repository::AttachmentDraft draft,
                                                 QString failure) {
    const QPointer<PostComposerState> self(this);
    const QPointer<repository::SocialRepository> repository = _repository;
    setBusy(true);
    setError(std::nullopt);
    try {
        std::vector<repository::AttachmentDraft> next = _media;
        next[static_cast<std::size_t>(index)] = std::move(draft);
        // Two copies are needed: one is moved into the write, the other is shown once the write is
        // done.
        std::vector<repository::AttachmentDraft> stored = next;
        auto writing = repository->setPostDraftImages(std::move(stored));
        co_await std::move(writing);
        if (self) {
            self->setMedia(std::move(next));
        }
    } catch (...) {
        if (self) {
            self->setError(failure);
        }
    }
    if (self) {
        self->setBusy(false);
    }
}

// Turns a picture a quarter clockwise by decoding, rotating and encoding it again. Anything that
// is not an image draft is left alone.
OwnedTask<void> PostComposerState::turnImage(int index) {
    if (_busy || !_repository || index < 0 || index >= static_cast<int>(_media.size()) ||
        _media[static_cast<std::size_t>(index)].kind != QStringLiteral("image")) {
        co_return;
    }
    const repository::AttachmentDraft given = _media[static_cast<std::size_t>(index)];
    QImage picture = given.bytes ? QImage::fromData(*given.bytes) : QImage();
    QByteArray turned;
    if (!picture.isNull()) {
        picture = picture.transformed(QTransform().rotate(90));
        QBuffer buffer(&turned);
        buffer.open(QIODevice::WriteOnly);
        // The format follows the file's name, so "photo.JPG" stays JPEG at quality 92. All other
        // names are written as PNG, where -1 asks Qt for its default.
        const bool jpeg = given.name.endsWith(QStringLiteral(".jpg"), Qt::CaseInsensitive) ||
                          given.name.endsWith(QStringLiteral(".jpeg"), Qt::CaseInsensitive);
        picture.save(&buffer, jpeg ? "JPEG" : "PNG", jpeg ? 92 : -1);
    }
    // Empty output covers missing bytes, an undecodable picture and a failed save alike; nothing
    // is stored in these cases.
    if (turned.isEmpty()) {
        setError(QStringLiteral("图片编辑失败，原图仍可直接发布"));
        co_return;
    }
    repository::AttachmentDraft edited = given;
    edited.bytes = turned;
    // The recorded size belongs to the earlier bytes and would no longer match the turned picture.
    edited.byteSize.reset();
    edited.original.reset();
    auto storing =
        replaceStored(index, edited.withOriginal(given), QStringLiteral("图片编辑失败，原图仍可直接发布"));
    co_await std::move(storing);
}

// Choosing the cover that is already set returns before any write. A missing position counts as 0,
// so picking 0 on an untouched video does nothing.
OwnedTask<void> PostComposerState::changeCover(int index, std::int64_t positionMs) {
    if (_busy || !_repository || index < 0 || index >= static_cast<int>(_media.size())) {
        co_return;
    }
    const repository::AttachmentDraft given = _media[static_cast<std::size_t>(index)];
    if (given.kind != QStringLiteral("video") || (!given.path && !given.bytes) ||
        positionMs == given.videoCoverMs.value_or(0)) {
        co_return;
    }
    auto storing = replaceStored(index, given.withVideoCover(positionMs).withOriginal(given),
                                 QStringLiteral("封面选择未保存成功，原片已保留，请重试"));
    co_await std::move(storing);
}

// Puts the kept original back in the draft's place through replaceStored. The copy is taken by
// value, because the list that owns it is replaced on the way.
OwnedTask<void> PostComposerState::restoreMedia(int index) {
    if (_busy || !_repository || index < 0 || index >= static_cast<int>(_media.size()) ||
        !_media[static_cast<std::size_t>(index)].original) {
        co_return;
    }
    const repository::AttachmentDraft original = *_media[static_cast<std::size_t>(index)].original;
    auto storing =
        replaceStored(index, original, QStringLiteral("恢复原片未完成，当前编辑和原片均已保留，请重试"));
    co_await std::move(storing);
}

}  // namespace corvena::ui

namespace corvena::ui {

void PostComposerState::retire(QObject* editor) {
    // Kept until the next editor opens: the closing page still reads it while it goes.
    _retiredEditor.reset(editor);
}

// Opens the editor for the selected picture if no other editor is open. GIFs are turned away with
// a notice. The index and draft are captured as they are now, so the result goes back to the draft
// it was made from even if the selection moves.
void PostComposerState::openImageEditor() {
    if (!canEdit() || _imageEditor || _videoEditor || !_repository) {
        return;
    }
    const int index = clampedSelection();
    const repository::AttachmentDraft draft = _media[static_cast<std::size_t>(index)];
    if (draft.kind != QStringLiteral("image")) {
        return;
    }
    if (ImageEditorState::isGif(draft.bytes.value_or(QByteArray()))) {
        emit noticeRequested(QString::fromUtf8(ImageEditorState::kGifNotice));
        return;
    }
    _retiredEditor.reset();
    auto* editor = new ImageEditorState(draft, this);
    editor->setTimingRecorder(_repository->recordMediaOperation());
    _imageEditor = editor;
    connect(editor, &ImageEditorState::closeRequested, this, [this, editor, index, draft] {
        // The result is read before the editor is retired. The member is cleared and
        // editorsChanged sent before the result is stored, so the page can let go of the editor
        // without waiting for the write.
        const std::optional<repository::AttachmentDraft> result = editor->result();
        _imageEditor = nullptr;
        retire(editor);
        emit editorsChanged();
        // No result means the editor was left without a change to keep. The index is tested again
        // because the list may have become shorter since the editor opened.
        if (result && index < static_cast<int>(_media.size())) {
            detachQuietly(this,
                          replaceStored(index, result->withOriginal(draft), QString::fromUtf8(kEditorFailed)),
                          "post composer edited picture");
        }
    });
    emit editorsChanged();
    editor->prepare();
}

// Opens the editor for the selected video, which must have a path or non-empty bytes. Closing it
// can end in three ways: nothing chosen, a finished draft, or just another cover.
void PostComposerState::openVideoEditor() {
    if (!canEditVideo() || _imageEditor || _videoEditor) {
        return;
    }
    const int index = clampedSelection();
    const repository::AttachmentDraft draft = _media[static_cast<std::size_t>(index)];
    if (draft.kind != QStringLiteral("video") || (!draft.path && (!draft.bytes || draft.bytes->isEmpty()))) {
        return;
    }
    _retiredEditor.reset();
    auto* editor = new VideoEditorState(draft, _videoEdit, _timers, this);
    _videoEditor = editor;
    connect(editor, &VideoEditorState::closeRequested, this, [this, editor, index, draft] {
        const std::optional<PostVideoEditSelection> chosen = editor->selection();
        _videoEditor = nullptr;
        retire(editor);
        emit editorsChanged();
        if (!chosen || index >= static_cast<int>(_media.size())) {
            return;
        }
        // A finished draft replaces the stored one as it is. Without one, a new cover position is
        // saved through changeCover, and only if the video itself was not edited.
        if (chosen->draft) {
            detachQuietly(this, replaceStored(index, *chosen->draft, QString::fromUtf8(kEditorFailed)),
                          "post composer edited video");
        } else if (!chosen->edited && chosen->coverMs != draft.videoCoverMs.value_or(0)) {
            detachQuietly(this, changeCover(index, chosen->coverMs), "post composer cover");
        }
    });
    emit editorsChanged();
    editor->start();
}

}  // namespace corvena::ui
