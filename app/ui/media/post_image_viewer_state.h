#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <vector>

#include "core/model/social_image.h"
#include "ui/plaza/post_content_state.h"
#include "ui/plaza/post_services.h"

namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui {

// The full-screen viewer of a post's pictures: one picture a page, the
// title "i / n", and the share sheet of the current picture. Videos are not
// among its pages.
class PostImageViewerState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool open READ isOpen NOTIFY changed)
    Q_PROPERTY(int count READ count NOTIFY changed)
    Q_PROPERTY(int index READ index WRITE setIndex NOTIFY indexChanged)
    Q_PROPERTY(QString title READ title NOTIFY indexChanged)
    Q_PROPERTY(QStringList sources READ sources NOTIFY changed)
    // The window's share sheet (SharePages), when the viewer has one.
    Q_PROPERTY(QObject* sharePages READ sharePages WRITE setSharePages NOTIFY changed)
    // Or the window's post services, whose media share sheet serves the
    // pages that have no share sheet of their own (a post, a profile).
    Q_PROPERTY(corvena::ui::PostActionServices* services READ services WRITE setServices NOTIFY changed)

public:
    // The share sheet in its media menu form, with "add to stickers" for the picture.
    using ShareSheet = std::function<QCoro::Task<void>(repository::SocialRepository&, SharePayload,
                                                       std::function<QCoro::Task<void>()> onAddSticker)>;

    explicit PostImageViewerState(QObject* parent = nullptr);

    void setShareSheet(ShareSheet sheet) { _shareSheet = std::move(sheet); }
    QObject* sharePages() const { return _sharePages; }
    void setSharePages(QObject* pages);
    PostActionServices* services() const { return _services; }
    void setServices(PostActionServices* services);
    // The post's media (videos are skipped) and the page among the pictures to show first.
    void open(repository::SocialRepository* repository, std::vector<model::SocialImage> media, int start);
    // The gallery's pictures, `position` counted among the pictures.
    Q_INVOKABLE void openGallery(corvena::ui::PostGalleryModel* gallery, int position);
    Q_INVOKABLE void close();
    Q_INVOKABLE void move(int delta);
    // "更多" and a long press: the share sheet of the page.
    Q_INVOKABLE void share(int page);

    bool isOpen() const { return _open; }
    int count() const { return static_cast<int>(_images.size()); }
    int index() const { return _index; }
    void setIndex(int index);
    QString title() const;
    QStringList sources() const;
    // What the share sheet gets of a picture; its bytes load only when an
    // action needs them, through the repository's picture download.
    static SharePayload payloadOf(const model::SocialImage& image,
                                  QPointer<repository::SocialRepository> repository = {});

signals:
    // The pictures or the open state; a turned page is indexChanged only.
    void changed();
    void indexChanged();

private:
    QPointer<repository::SocialRepository> _repository;
    std::vector<model::SocialImage> _images;
    ShareSheet _shareSheet;
    QPointer<QObject> _sharePages;
    QPointer<PostActionServices> _services;
    int _index = 0;
    bool _open = false;
};

}  // namespace corvena::ui
