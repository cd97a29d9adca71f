#pragma once

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QString>
#include <array>

namespace corvena::ui {

// One colour theme of the personal contact card.
struct ContactCardTheme {
    const char* name;
    QRgb start;
    QRgb end;
    QRgb accent;
};

inline constexpr std::array<ContactCardTheme, 5> kContactCardThemes{{
    {"午夜", 0xFF1A1030, 0xFF2F1D55, 0xFF5B3FB0},
    {"霓虹", 0xFF0D1730, 0xFF1F3B78, 0xFF3F6FD8},
    {"日落", 0xFF361022, 0xFF7B2B41, 0xFFD1446B},
    {"森林", 0xFF0C231B, 0xFF1B4A3A, 0xFF237F59},
    {"明星", 0xFF241A3D, 0xFF4B3570, 0xFF8A5CF0},
}};

// The card is laid out at this size and scaled.
inline constexpr QSizeF kContactCardSize{320, 444};
inline constexpr qreal kContactCardExportScale = 3;

struct ContactCardContent {
    QString handle;
    QString name;
    QString link;   // what the QR code holds
    QImage avatar;  // null: the name's first character on a disc
    QImage brandIcon;
};

// One doodle of the card's pattern, in card points.
struct CardDoodle {
    int kind;  // 0 ring, 1 dot, 2 rounded box, 3 stroke
    QPointF at;
    qreal r;
    qreal lean;  // the stroke's drop, a fraction of r
    bool operator==(const CardDoodle&) const = default;
};

// The 26 doodles of a theme: the same for a theme every time.
std::vector<CardDoodle> contactCardDoodles(int theme);
void paintContactCard(QPainter& painter, const QRectF& bounds, const ContactCardContent& content, int theme);
// The card as an image at `scale` times its size (960 × 1332 at 3).
QImage renderContactCard(const ContactCardContent& content, int theme, qreal scale);

// The card on screen, drawn as the saved picture is.
class ContactCardItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString handle READ handle WRITE setHandle NOTIFY contentChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY contentChanged)
    Q_PROPERTY(QString link READ link WRITE setLink NOTIFY contentChanged)
    Q_PROPERTY(QImage avatar READ avatar WRITE setAvatar NOTIFY contentChanged)
    Q_PROPERTY(int theme READ theme WRITE setTheme NOTIFY contentChanged)

public:
    explicit ContactCardItem(QQuickItem* parent = nullptr);
    QString handle() const { return _content.handle; }
    void setHandle(const QString& handle);
    QString name() const { return _content.name; }
    void setName(const QString& name);
    QString link() const { return _content.link; }
    void setLink(const QString& link);
    QImage avatar() const { return _content.avatar; }
    void setAvatar(const QImage& avatar);
    int theme() const { return _theme; }
    void setTheme(int theme);
    void paint(QPainter* painter) override;

signals:
    void contentChanged();

private:
    ContactCardContent _content;
    int _theme = 0;
};

}  // namespace corvena::ui
