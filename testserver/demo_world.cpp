#include "demo_world.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QUuid>
#include <cmath>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>

#include "demo_archive.h"
#include "demo_notifications.h"
#include "demo_posts.h"
#include "demo_settings.h"
#include "demo_stickers.h"
#include "demo_video.h"
#include "media_upload_desk.h"
#include "object_store.h"
#include "test_server.h"

namespace corvena::testserver {

namespace {

// ---- People ------------------------------------------------------------------------------------

struct Person {
    const char* handle;
    const char* name;
    const char* bio;
};

const Person kMe{"tester", "林晓", "产品设计师 · 胶片和猫 · 周末在爬山"};

// The signed-in user's friends (they follow each other).
const Person kFriends[] = {
    {"chenyu", "陈雨", "吃货，偶尔拍照"},
    {"wang_hao", "王浩", "爬山第 12 周 ⛰️"},
    {"zhou_min", "周敏", "设计组 | 少说多画"},
    {"liu_yang", "刘洋", "摄影爱好者，二手相机收集中"},
    {"sun_qian", "孙倩", "404 宿舍老大"},
    {"he_jun", "何军", "前端工程师，咖啡续命"},
    {"xu_lin", "徐琳", "喜欢晚霞和旧书"},
    {"zhao_lei", "赵磊", "跑步 / 登山 / 露营"},
    {"emily_w", "Emily Watson", "Learning Chinese, one 螺蛳粉 at a time"},
    {"jack_t", "Jack Turner", "Product manager. Books, bikes, bad puns."},
    {"sophie_l", "Sophie Lin", "Illustrator based in Shanghai"},
    {"mao_mao", "毛毛", "家有两只橘猫"},
};

// Users who follow the signed-in user without being followed back.
const Person kFollowers[] = {
    {"ma_teng", "马腾", "独立摄影师"},
    {"gao_ya", "高雅", "插画 / 手账"},
};

// ---- Pictures ----------------------------------------------------------------------------------

enum class Scene { sunset, sea, mountains, food, screen, city, cat, abstract };

std::optional<Scene> sceneNamed(const QString& name) {
    static const std::pair<const char*, Scene> scenes[] = {
        {"sunset", Scene::sunset}, {"sea", Scene::sea},          {"mountains", Scene::mountains},
        {"food", Scene::food},     {"screen", Scene::screen},    {"city", Scene::city},
        {"cat", Scene::cat},       {"abstract", Scene::abstract}};
    for (const auto& [text, scene] : scenes) {
        if (name == QLatin1String(text)) {
            return scene;
        }
    }
    return std::nullopt;
}

void paintHills(QPainter& painter, const QSize& size, std::mt19937& random, const QColor& colour,
                double level, double roughness) {
    std::uniform_real_distribution<double> jitter(-roughness, roughness);
    QPainterPath hills;
    hills.moveTo(0, size.height());
    const int steps = 8;
    for (int step = 0; step <= steps; ++step) {
        const double x = size.width() * step / double(steps);
        hills.lineTo(x, size.height() * (level + jitter(random)));
    }
    hills.lineTo(size.width(), size.height());
    hills.closeSubpath();
    painter.fillPath(hills, colour);
}

// A picture made of gradients and shapes; `seed` varies the details.
QImage paintScene(Scene scene, const QSize& size, unsigned seed) {
    QImage image(size, QImage::Format_RGB32);
    std::mt19937 random(seed);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const double w = size.width();
    const double h = size.height();
    const auto vertical = [&](std::initializer_list<std::pair<double, QColor>> stops) {
        QLinearGradient gradient(0, 0, 0, h);
        for (const auto& [at, colour] : stops) {
            gradient.setColorAt(at, colour);
        }
        painter.fillRect(image.rect(), gradient);
    };
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    switch (scene) {
        case Scene::sunset: {
            vertical({{0.0, QColor(0x2b, 0x1d, 0x5c)},
                      {0.45, QColor(0xd9, 0x5d, 0x6a)},
                      {0.7, QColor(0xff, 0xa3, 0x5c)}});
            QRadialGradient sun(w * (0.3 + 0.4 * unit(random)), h * 0.62, h * 0.12);
            sun.setColorAt(0, QColor(0xff, 0xf1, 0xb8));
            sun.setColorAt(1, QColor(0xff, 0xb3, 0x5c, 0));
            painter.fillRect(image.rect(), sun);
            paintHills(painter, size, random, QColor(0x3a, 0x22, 0x40), 0.7, 0.05);
            paintHills(painter, size, random, QColor(0x1e, 0x12, 0x26), 0.82, 0.04);
            break;
        }
        case Scene::sea: {
            vertical({{0.0, QColor(0x8e, 0xc5, 0xfc)},
                      {0.5, QColor(0xe0, 0xf4, 0xff)},
                      {0.51, QColor(0x2f, 0x80, 0xb8)},
                      {1.0, QColor(0x0b, 0x3d, 0x66)}});
            painter.setPen(QPen(QColor(255, 255, 255, 90), std::max(2.0, h / 200)));
            for (int band = 0; band < 9; ++band) {
                QPainterPath wave;
                const double y = h * (0.55 + band * 0.05);
                const double phase = unit(random) * 6.28;
                wave.moveTo(0, y);
                for (int x = 0; x <= int(w); x += 8) {
                    wave.lineTo(x, y + std::sin(x / (w / 9) + phase) * h * 0.008);
                }
                painter.drawPath(wave);
            }
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(255, 255, 255, 200));
            painter.drawEllipse(QPointF(w * 0.8, h * 0.18), h * 0.06, h * 0.06);
            break;
        }
        case Scene::mountains: {
            vertical({{0.0, QColor(0xb8, 0xd8, 0xf0)}, {1.0, QColor(0xf4, 0xf1, 0xe8)}});
            const QColor layers[] = {QColor(0x9a, 0xb0, 0xc4), QColor(0x6b, 0x86, 0x9c),
                                     QColor(0x3f, 0x5a, 0x4a), QColor(0x24, 0x3b, 0x2e)};
            double level = 0.45;
            for (const QColor& colour : layers) {
                paintHills(painter, size, random, colour, level, 0.12);
                level += 0.12;
            }
            break;
        }
        case Scene::food: {
            const QColor tables[] = {QColor(0x8b, 0x5e, 0x3c), QColor(0x4a, 0x5d, 0x6b),
                                     QColor(0xc9, 0xb8, 0x9a)};
            painter.fillRect(image.rect(), tables[random() % 3]);
            painter.setBrush(QColor(0xf7, 0xf3, 0xec));
            const double plate = std::min(w, h) * 0.38;
            painter.drawEllipse(QPointF(w / 2, h / 2), plate, plate);
            QRadialGradient inside(w / 2, h / 2, plate * 0.75);
            inside.setColorAt(0, QColor(0xe8, 0x9a, 0x4c));
            inside.setColorAt(1, QColor(0xb8, 0x4a, 0x2a));
            painter.setBrush(inside);
            painter.drawEllipse(QPointF(w / 2, h / 2), plate * 0.72, plate * 0.72);
            for (int bit = 0; bit < 14; ++bit) {
                painter.setBrush(bit % 2 == 0 ? QColor(0x6a, 0xa8, 0x4f) : QColor(0xf2, 0xd0, 0x6b));
                const double angle = unit(random) * 6.28;
                const double radius = plate * 0.6 * unit(random);
                painter.drawEllipse(
                    QPointF(w / 2 + std::cos(angle) * radius, h / 2 + std::sin(angle) * radius), plate * 0.06,
                    plate * 0.06);
            }
            break;
        }
        case Scene::screen: {
            painter.fillRect(image.rect(), QColor(0xf5, 0xf6, 0xf8));
            painter.fillRect(QRectF(0, 0, w * 0.2, h), QColor(0x2d, 0x31, 0x3a));
            painter.fillRect(QRectF(w * 0.2, 0, w * 0.8, h * 0.08), Qt::white);
            const QColor accents[] = {QColor(0x4f, 0x7c, 0xff), QColor(0x2e, 0xc4, 0x8b),
                                      QColor(0xff, 0x8a, 0x4c), QColor(0xa3, 0x6b, 0xff)};
            for (int card = 0; card < 6; ++card) {
                const QRectF box(w * (0.24 + (card % 3) * 0.25), h * (0.14 + (card / 3) * 0.42), w * 0.22,
                                 h * 0.36);
                painter.setBrush(Qt::white);
                painter.drawRoundedRect(box, 12, 12);
                painter.setBrush(accents[card % 4]);
                painter.drawEllipse(QPointF(box.left() + box.width() * 0.2, box.top() + box.height() * 0.2),
                                    box.width() * 0.09, box.width() * 0.09);
                painter.setBrush(QColor(0xdd, 0xe1, 0xe8));
                for (int line = 0; line < 3; ++line) {
                    painter.drawRoundedRect(QRectF(box.left() + box.width() * 0.1,
                                                   box.top() + box.height() * (0.45 + line * 0.15),
                                                   box.width() * (0.8 - line * 0.2), box.height() * 0.06),
                                            4, 4);
                }
            }
            break;
        }
        case Scene::city: {
            vertical({{0.0, QColor(0x0b, 0x10, 0x2a)}, {1.0, QColor(0x2a, 0x2f, 0x5a)}});
            double x = 0;
            while (x < w) {
                const double width = w * (0.05 + 0.07 * unit(random));
                const double top = h * (0.3 + 0.45 * unit(random));
                painter.fillRect(QRectF(x, top, width - 2, h - top), QColor(0x14, 0x18, 0x30));
                for (double wy = top + 10; wy < h - 10; wy += h / 40) {
                    for (double wx = x + 6; wx < x + width - 10; wx += w / 90) {
                        if (unit(random) < 0.35) {
                            painter.fillRect(QRectF(wx, wy, w / 200 + 2, h / 120 + 2),
                                             QColor(0xff, 0xd8, 0x7a));
                        }
                    }
                }
                x += width;
            }
            break;
        }
        case Scene::cat: {
            vertical({{0.0, QColor(0xf3, 0xe3, 0xcf)}, {1.0, QColor(0xd8, 0xbf, 0xa0)}});
            painter.setBrush(QColor(0xb0, 0x7b, 0x4a));
            painter.drawRect(QRectF(w * 0.15, h * 0.55, w * 0.7, h * 0.4));  // the box
            const QColor coats[] = {QColor(0xf0, 0x9a, 0x3e), QColor(0x8e, 0x8e, 0x96),
                                    QColor(0xf4, 0xf0, 0xe8)};
            painter.setBrush(coats[random() % 3]);
            const QPointF head(w * 0.5, h * 0.45);
            const double r = std::min(w, h) * 0.18;
            painter.drawEllipse(head, r * 1.1, r);
            QPolygonF leftEar({head + QPointF(-r, -r * 0.4), head + QPointF(-r * 0.7, -r * 1.4),
                               head + QPointF(-r * 0.2, -r * 0.9)});
            QPolygonF rightEar({head + QPointF(r, -r * 0.4), head + QPointF(r * 0.7, -r * 1.4),
                                head + QPointF(r * 0.2, -r * 0.9)});
            painter.drawPolygon(leftEar);
            painter.drawPolygon(rightEar);
            painter.setBrush(QColor(0x2b, 0x2b, 0x2b));
            painter.drawEllipse(head + QPointF(-r * 0.4, -r * 0.1), r * 0.1, r * 0.14);
            painter.drawEllipse(head + QPointF(r * 0.4, -r * 0.1), r * 0.1, r * 0.14);
            painter.setBrush(QColor(0xe8, 0x7a, 0x8a));
            painter.drawEllipse(head + QPointF(0, r * 0.2), r * 0.08, r * 0.06);
            break;
        }
        case Scene::abstract: {
            vertical({{0.0, QColor(0xfd, 0xf6, 0xe3)}, {1.0, QColor(0xf0, 0xe0, 0xd0)}});
            const QColor colours[] = {QColor(0xe0, 0x7a, 0x5f, 200), QColor(0x3d, 0x40, 0x5b, 200),
                                      QColor(0x81, 0xb2, 0x9a, 200), QColor(0xf2, 0xcc, 0x8f, 220)};
            for (int shape = 0; shape < 9; ++shape) {
                painter.setBrush(colours[shape % 4]);
                const QPointF centre(w * unit(random), h * unit(random));
                const double radius = std::min(w, h) * (0.08 + 0.2 * unit(random));
                if (shape % 3 == 0) {
                    painter.drawRect(
                        QRectF(centre.x() - radius, centre.y() - radius / 2, radius * 2, radius));
                } else {
                    painter.drawEllipse(centre, radius, radius);
                }
            }
            break;
        }
    }
    painter.end();
    return image;
}

QByteArray encode(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format, 86)) {
        throw std::runtime_error(std::string("demo world: cannot write ") + format);
    }
    return bytes;
}

QString sha256Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A small file of the given name: a one-page PDF, a route or a plain text.
// A voice message: a soft tone that rises and falls, 16-bit mono at 16 kHz.
QByteArray voiceBytes(int seconds) {
    const int rate = 16000;
    const int samples = rate * seconds;
    QByteArray data(samples * 2, Qt::Uninitialized);
    for (int i = 0; i < samples; ++i) {
        const double t = double(i) / rate;
        const double envelope = 0.5 - 0.5 * std::cos(2 * M_PI * t / 1.3);
        const auto value =
            static_cast<qint16>(6000 * envelope * std::sin(2 * M_PI * (220 + 40 * std::sin(t)) * t));
        data[2 * i] = char(value & 0xff);
        data[2 * i + 1] = char((value >> 8) & 0xff);
    }
    QByteArray wav("RIFF");
    const auto le32 = [&wav](quint32 v) {
        for (int b = 0; b < 4; ++b) {
            wav.append(char((v >> (8 * b)) & 0xff));
        }
    };
    const auto le16 = [&wav](quint16 v) { wav.append(char(v & 0xff)).append(char(v >> 8)); };
    le32(36 + data.size());
    wav.append("WAVEfmt ");
    le32(16);
    le16(1);
    le16(1);
    le32(rate);
    le32(rate * 2);
    le16(2);
    le16(16);
    wav.append("data");
    le32(data.size());
    return wav + data;
}

QByteArray fileBytes(const QString& name) {
    if (name.endsWith(QStringLiteral(".pdf"))) {
        QByteArray pdf =
            "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
            "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
            "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >> endobj\n";
        pdf += QByteArray("% ") + name.toUtf8() + '\n';
        pdf += QByteArray(24000, ' ');
        pdf += "\ntrailer << /Root 1 0 R >>\n%%EOF\n";
        return pdf;
    }
    if (name.endsWith(QStringLiteral(".gpx"))) {
        QByteArray gpx = "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\"><trk><name>香山北线</name><trkseg>\n";
        for (int point = 0; point < 400; ++point) {
            gpx += QStringLiteral("<trkpt lat=\"%1\" lon=\"%2\"/>\n")
                       .arg(39.99 + point * 0.00005, 0, 'f', 6)
                       .arg(116.18 + point * 0.00004, 0, 'f', 6)
                       .toUtf8();
        }
        return gpx + "</trkseg></trk></gpx>\n";
    }
    return QStringLiteral("%1\n\n会议时间：周四下午三点\n参会：设计组全员\n").arg(name).toUtf8().repeated(40);
}

// ---- Conversations -----------------------------------------------------------------------------

// One exchange in a chat. `daysAgo` > 0: the day that many days back, at
// hour:minute local time; 0: hour hours and minute minutes before now.
// Lines are "<speaker>|<text>" with the speaker an index into the chat's
// members (0 is the signed-in user). Text forms:
//   ">N|text"              a reply to the message N back in this chat
//   "#img:W:H:scene|text"  a picture (text optional)
//   "#file:name|text"      a file (text optional)
//   "#voice:seconds|"      a voice message (a WAV tone of that length)
//   "#video:W:H:scene|text" a video: the camera pans across the painted scene
//   "#bigfile:name|text"   a file above 10 MiB: a ZIP of pictures and a camera raw file
//   "#recalled|text"       a message its sender recalled
//   "#call:kind:outcome:seconds|" a call the speaker placed ("audio" or "video")
//   "#forward:handle:N|"   the last N messages of the direct chat with that
//                          friend (seeded earlier) forwarded as one record
struct Exchange {
    int daysAgo;
    int hour;
    int minute;
    std::vector<const char*> lines;
};

struct ChatScript {
    const char* kind;  // "direct" or "group"
    const char* groupName;
    const char* groupDescription;
    std::vector<const char*> members;  // handles after the signed-in user
    int unread;                        // the newest messages the signed-in user has not read
    std::vector<Exchange> exchanges;   // oldest first
};

struct PostScript {
    const char* author;
    int hoursAgo;
    const char* body;
    std::vector<const char*> pictures;  // "W:H:scene"
    std::vector<const char*> likedBy;
    std::vector<std::pair<const char*, const char*>> comments;  // author, text
};

// clang-format off
const std::vector<ChatScript>& scripts() {
    static const std::vector<ChatScript> all = {
        {"direct", nullptr, nullptr, {"chenyu"}, 2, {
            {26, 19, 12, {
                "1|晚上吃什么？我好饿", "0|楼下那家酸菜鱼？", "1|上周刚吃过……换个", "0|那就火锅，老地方", "1|成交！七点半见", "0|好，我先去排号"
            }},
            {19, 21, 40, {
                "1|你看了那部新上的电影没", "0|还没，好看吗", "1|前半段有点慢，后面反转很精彩", "1|周末一起去二刷？", "0|可以啊，周六下午？",
                "1|周六下午我要加班😭 周日吧", "0|周日下午三点那场", "1|我来买票"
            }},
            {12, 13, 5, {
                "1|#img:1280:960:cat|我家楼下新来的小橘", "0|好胖！你喂了吗", "1|喂了半根火腿肠", "0|>3|它看起来很会讨饭", "1|哈哈哈哈是的，蹭了三家了"
            }},
            {8, 12, 40, {
                "1|午饭吃了吗", "0|刚点了外卖，黄焖鸡", "1|又是黄焖鸡", "0|>1|打工人的快乐你不懂", "1|哈哈哈哈 晚上去健身吗", "0|今天腿还酸着，明天吧",
                "1|好，明天七点", "1|#voice:6|", "0|#voice:3|"
            }},
            {5, 22, 18, {
                "0|千岛湖的照片发我一份原图吧", "1|好，晚点用网盘发你", "1|#img:1600:900:sea", "1|#img:960:1280:sunset|这张最喜欢",
                "0|天哪这颜色", "0|我要拿来当壁纸"
            }},
            {1, 21, 10, {
                "1|#video:960:540:sea|千岛湖的浪，录了一小段", "0|好治愈", "1|#bigfile:千岛湖原图.zip|原图打包好了",
                "0|收到，谢谢！"
            }},
            {0, 3, 20, {
                "1|明天降温，记得多穿点", "0|收到～你也是", "1|对了，下周三有空吗", "1|想拉你去看个展"
            }},
        }},
        {"direct", nullptr, nullptr, {"wang_hao"}, 0, {
            {24, 8, 30, {
                "1|这周六爬香山还是百望山？", "0|香山吧，红叶快没了", "1|行，我叫上赵磊", "0|记得带水和充电宝", "1|#file:香山北线.gpx|路线我导出来了",
                "0|👍"
            }},
            {17, 18, 45, {
                "1|羽毛球明晚还打吗", "0|打！几点", "1|八点，场地我订好了", "0|我带球", "1|上次你欠我一瓶水哈", "0|>1|记得记得，明天还你两瓶"
            }},
            {13, 7, 42, {
                "1|#call:audio:missed:0|", "1|起床没", "0|刚醒……", "1|说好七点半出发的", "0|马上马上，十分钟", "1|我在楼下了", "0|>1|来了来了！"
            }},
            {9, 20, 2, {
                "1|我今天登顶刷新纪录了 2 小时 10 分", "0|太强了吧", "1|#img:1280:853:mountains", "0|下次我一定跟上",
                "1|你先把羽毛球练好再说😏"
            }},
            {2, 12, 15, {
                "0|周末爬山还去吗？天气预报说有雨", "1|看周六早上的情况，下雨就改成室内攀岩", "0|攀岩我没试过", "1|很简单的，去了我教你", "0|好！"
            }},
        }},
        {"direct", nullptr, nullptr, {"zhou_min"}, 0, {
            {21, 10, 3, {
                "1|图标第四版我看了，线条粗细还可以再统一一下", "0|好的，我下午再调", "1|颜色没问题", "0|主色要不要再饱和一点？", "1|不用，现在这样更耐看"
            }},
            {14, 15, 30, {
                "0|#file:图标规范-v7.pdf|最新的规范文档", "1|收到，我过一遍", "1|第 3 页间距标注有一处写错了", "0|>1|哪一处？",
                "1|搜索图标那行，应该是 4px 不是 6px", "0|啊对，马上改"
            }},
            {6, 17, 50, {
                "1|上线了！恭喜🎉", "0|谢谢周老师这几周的耐心", "1|哈哈是你改得认真", "0|下周请你喝咖啡"
            }},
            {3, 16, 10, {
                "1|下周的设计分享你来讲吗", "0|讲什么主题", "1|就讲这次图标改版的过程", "0|可以，我准备一下", "1|二十分钟左右就行", "0|好的",
                "1|#img:1440:900:screen|可以参考上次分享的模板"
            }},
            {1, 11, 20, {
                "1|明天评审的材料准备好了吗", "0|还差最后两页", "1|有需要帮忙的说一声", "0|好嘞"
            }},
        }},
        {"direct", nullptr, nullptr, {"liu_yang"}, 0, {
            {23, 20, 10, {
                "0|你那台富士能借我周末用一下吗", "1|可以呀，X100V 还是那台老的？", "0|X100V！想去拍胡同", "1|周五下班来拿", "0|谢谢谢谢"
            }},
            {15, 9, 40, {
                "0|#img:1280:1280:city|拍了几张夜景", "0|#img:900:1200:city", "1|高感表现不错吧", "1|第二张构图很好",
                "0|>1|还得是你的相机好", "1|是你拍得好😄"
            }},
            {9, 13, 0, {
                "1|相机用着怎么样", "0|太好用了，就是电池不太耐用", "1|我有两块备用电池，一起给你", "0|你真是天使", "1|拍完记得发我看看"
            }},
            {3, 21, 5, {
                "1|798 那个光影展你去吗", "0|哪天？", "1|下周六", "0|我问问陈雨，她也想去"
            }},
        }},
        {"direct", nullptr, nullptr, {"emily_w"}, 1, {
            {22, 16, 0, {
                "1|Hi 林晓! Can I ask you a Chinese question?", "0|Sure, go ahead",
                "1|What's the difference between 以后 and 后来?",
                "0|以后 is for the future, 后来 is for things that already happened",
                "1|Ohhh that makes sense. 谢谢老师！", "0|不客气😄"
            }},
            {13, 19, 30, {
                "1|I finally tried 螺蛳粉 today", "0|哈哈哈 how was it", "1|#img:1080:1350:food",
                "1|The smell... but the taste!", "0|>2|Welcome to the club", "1|Next time I want to try 臭豆腐"
            }},
            {9, 20, 20, {
                "1|How do you say 'I'm full' in Chinese?", "0|我吃饱了", "1|我吃饱了！",
                "0|Perfect pronunciation, I assume 😄", "1|Haha I'm typing, not speaking",
                "0|>1|Then perfect typing"
            }},
            {4, 10, 45, {
                "0|Are you coming to book club this month?", "1|Of course! Still reading chapter 9 though",
                "0|No rush, we meet on the 28th", "1|Perfect"
            }},
            {0, 1, 10, {
                "1|Just sent you the article I mentioned, let me know what you think!"
            }},
        }},
        {"direct", nullptr, nullptr, {"xu_lin"}, 0, {
            {20, 12, 30, {
                "1|孙倩生日快到了，送什么好", "0|她最近在学手冲咖啡", "1|那送一套手冲壶？", "0|可以，我们俩合送吧", "1|好，我来下单，钱回头 AA"
            }},
            {10, 22, 0, {
                "1|#img:1600:1000:abstract|包装纸选这个怎么样", "0|好看！", "1|那就它了", "0|卡片我来写"
            }},
            {5, 9, 15, {
                "1|礼物到了！", "0|快拍照看看", "1|#img:1280:960:food|顺便买了点她爱吃的", "0|看起来好好吃", "1|卡片你写好没",
                "0|昨晚写好了，明天带给你"
            }},
            {3, 22, 10, {
                "0|#forward:liu_yang:4|", "0|刘洋约了下周六去 798 看光影展，一起吗？", "1|好呀！这个展我关注好久了",
                "1|陈雨也去的话我们四个人正好", "0|好，我跟刘洋说一声"
            }},
            {1, 19, 35, {
                "1|今天的晚霞你看到没", "0|看到了！在公司楼顶", "1|#img:1600:700:sunset", "0|像一幅油画"
            }},
        }},
        {"direct", nullptr, nullptr, {"jack_t"}, 0, {
            {18, 14, 20, {
                "1|Any book recommendations for a long flight?", "0|Have you read 三体?",
                "1|Only the first one", "0|The second one is the best, trust me", "1|Downloading it now"
            }},
            {8, 9, 10, {
                "1|OK you were right, book two is incredible", "0|Told you",
                "1|The dark forest part... wow", "0|>1|No spoilers for the others in book club!",
                "1|My lips are sealed 🤐"
            }},
            {2, 18, 30, {
                "1|Book club on the 28th, are you presenting?", "0|Yes, a short summary",
                "1|Need any help with slides?", "0|Maybe a few pictures, thanks!",
                "1|#img:1600:900:abstract|Something like this?", "0|Love it"
            }},
        }},
        {"direct", nullptr, nullptr, {"sun_qian"}, 3, {
            {25, 21, 0, {
                "1|晓晓！", "1|我要结婚啦", "0|啊啊啊啊恭喜！！", "0|什么时候", "1|明年五月，在杭州", "0|必须到场", "1|你当伴娘好不好", "0|好！！",
                "0|#call:audio:completed:3725|"
            }},
            {11, 20, 40, {
                "1|伴娘服你喜欢哪个颜色", "1|#img:800:1200:abstract", "1|#img:800:1200:abstract", "0|第一套的灰粉色",
                "1|我也觉得！", "0|>3|这套显白"
            }},
            {4, 12, 0, {
                "1|婚礼场地定了！", "0|哪里哪里", "1|西湖边的一个草坪", "1|#img:1600:900:sea|就是这里", "0|太美了吧", "1|到时候你们提前一天来",
                "0|没问题"
            }},
            {0, 2, 30, {
                "1|周末有空吗，想请你们吃个饭", "1|顺便商量一下婚礼那天的流程", "1|毛毛和陈雨也来"
            }},
        }},
        {"group", "周末爬山小分队", "每周六早上八点集合，风雨无阻（下雨除外）", {"chenyu", "wang_hao", "liu_yang", "zhao_lei"}, 0, {
            {27, 20, 0, {
                "2|本周六香山，八点北门集合", "4|收到", "1|我可能晚十分钟", "3|我带相机", "0|我带零食", "2|>1|零食多带点，上次不够吃", "1|哈哈哈哈"
            }},
            {26, 15, 30, {
                "3|#img:1280:853:mountains|今天的合影", "3|#img:1280:853:mountains", "4|这张我闭眼了", "1|没事，很自然😂",
                "0|好累但是好开心", "2|下周继续"
            }},
            {16, 21, 10, {
                "2|#file:香山北线.gpx|下周走北线，路线发群里了", "4|北线坡有点陡", "2|所以更练腿", "0|我要带登山杖", "3|我有多的一根可以借你"
            }},
            {9, 6, 30, {
                "4|大家出门了吗", "2|地铁上", "3|我快到了", "1|我还在买早饭😂", "0|我帮你占位置", "1|>1|爱你"
            }},
            {2, 19, 0, {
                "2|周六可能下雨", "4|那改室内攀岩？", "1|我没问题", "0|我第一次，会不会很难", "2|放心，我教你", "3|我去拍你们的狼狈样子"
            }},
        }},
        {"group", "设计组", "产品设计日常沟通，需求和评审都在这里", {"zhou_min", "xu_lin", "he_jun", "sophie_l", "jack_t"}, 5, {
            {22, 10, 0, {
                "5|下周的需求评审改到周三上午", "1|收到", "0|收到", "3|前端这边周二能出第一版", "4|插画我周一给", "5|👍"
            }},
            {15, 16, 20, {
                "0|#img:1440:900:screen|设置页的新布局，大家看看", "1|左侧导航的宽度可以再窄一点", "3|>2|卡片间距是 16 吗",
                "0|>1|是的，统一 16", "2|颜色很舒服", "4|Love the icons!"
            }},
            {8, 14, 0, {
                "3|图标切图打包好了吗", "0|#file:图标切图-v7.pdf|在这", "3|谢啦", "2|#recalled|发错群了", "2|没事没事",
                "5|Release is scheduled for Thursday"
            }},
            {5, 11, 0, {
                "2|有人知道新版字体授权的事吗", "5|I'll check with legal", "3|前端先用系统字体顶着", "0|>1|我这边设计稿先不改", "2|好"
            }},
            {1, 9, 30, {
                "5|Reminder: design review tomorrow at 10", "1|材料在共享盘", "3|>1|链接发一下？", "1|#file:评审材料.pdf",
                "0|我补了两页交互说明"
            }},
            {0, 4, 0, {
                "4|#img:1200:1500:abstract|New illustration for the empty state", "2|好可爱", "3|这个放在空列表里正好",
                "5|Ship it 🚀", "1|@林晓 你看下配色"
            }},
        }},
        {"group", "大学室友", "404 宿舍永不解散", {"sun_qian", "mao_mao", "chenyu"}, 0, {
            {20, 23, 10, {
                "2|#img:1280:960:cat|我家大橘又胖了", "1|哈哈哈哈这是猫还是球", "3|好想摸", "0|周末去你家撸猫", "2|欢迎，自带猫条"
            }},
            {14, 22, 40, {
                "3|还记得大二那年冬天宿舍停电吗", "1|记得！我们点蜡烛吃泡面", "0|还拍了好多照片", "2|#img:1280:960:city|翻到了这张", "3|哈哈哈哈青春啊"
            }},
            {9, 21, 30, {
                "1|姐妹们，我要结婚了！", "3|！！！", "2|恭喜恭喜🎉", "0|我已经知道了嘿嘿", "1|>1|对，晓晓是伴娘", "2|我要当司仪", "3|那我负责哭"
            }},
            {2, 22, 15, {
                "2|#img:960:1280:cat|快递箱又被占领了", "3|箱子比猫粮受欢迎系列", "0|哈哈哈哈", "1|周末聚餐别忘了"
            }},
        }},
        {"group", "Book Club 读书会", "每月一本书，月底线上讨论", {"emily_w", "sophie_l", "jack_t", "chenyu", "xu_lin", "he_jun", "zhao_lei"}, 0, {
            {28, 20, 0, {
                "1|This month's book: 《活着》 by 余华", "2|Is there an English version?", "1|Yes, 'To Live'",
                "5|我读过，很好哭", "0|我也要重读一遍", "3|Ordered the paperback"
            }},
            {20, 21, 30, {
                "2|Finished it. Crying on the subway was not a good look", "1|Haha same", "4|我还没开始看",
                "0|>1|我也是，周末开始", "6|不急，还有一周多"
            }},
            {14, 21, 0, {
                "3|Chapter 5 destroyed me", "4|同", "6|我在地铁上看哭了", "1|>3|Same here", "0|福贵的坚韧太让人难受了",
                "7|还没看到那里，别剧透"
            }},
            {4, 20, 30, {
                "1|Discussion on the 28th, 8pm, video call", "2|👍", "0|我来做个小结 PPT", "5|>1|要不要顺便选下个月的书",
                "1|Good idea, everyone bring one suggestion", "3|I vote for 《三体》", "0|>1|Jack 你已经看完两遍了吧"
            }},
        }},
    };
    return all;
}

const std::vector<PostScript>& postScripts() {
    static const std::vector<PostScript> all = {
        {"chenyu", 8 * 24, "周末去了趟千岛湖，水真的好清，随手拍了几张",
         {"1600:900:sea", "960:1280:sunset", "1280:853:mountains"},
         {"tester", "wang_hao", "liu_yang", "emily_w"},
         {{"tester", "这颜色绝了！下次带我"}, {"wang_hao", "第二张用的什么镜头"}, {"chenyu", "手机拍的哈哈"}}},
        {"tester", 6 * 24 + 3, "新做的一套图标终于上线了，改了七版，感谢周敏的耐心 🙏",
         {"1440:900:screen"},
         {"zhou_min", "xu_lin", "he_jun", "sophie_l", "chenyu", "jack_t"},
         {{"zhou_min", "辛苦啦，第七版确实最好看"}, {"jack_t", "Looks super clean!"}}},
        {"emily_w", 5 * 24 + 5, "Finally tried 螺蛳粉 today. The smell... but the taste! 🍜 10/10 would eat again",
         {"1080:1350:food"},
         {"tester", "jack_t", "sophie_l"},
         {{"tester", "哈哈哈勇气可嘉"}, {"sophie_l", "Welcome to the club"}}},
        {"wang_hao", 4 * 24 + 2, "爬山打卡第 12 周，今天登顶用了 2 小时 10 分，刷新个人纪录 💪",
         {"1280:853:mountains", "2000:700:mountains"},
         {"tester", "zhao_lei", "liu_yang", "chenyu"},
         {{"zhao_lei", "下周带上我"}}},
        {"jack_t", 3 * 24 + 6, "Reading 'The Three-Body Problem' for the second time. Still blows my mind.",
         {},
         {"emily_w", "tester"},
         {}},
        {"tester", 2 * 24 + 1, "楼下新开的咖啡店，拿铁拉花好可爱，就是要排队二十分钟",
         {"1080:1080:food"},
         {"chenyu", "sun_qian", "mao_mao"},
         {{"sun_qian", "哪家哪家，周末一起去"}, {"mao_mao", "求地址！"}}},
        {"xu_lin", 28, "今天的晚霞像一幅油画",
         {"1600:700:sunset"},
         {"tester", "zhou_min", "he_jun"},
         {}},
        {"mao_mao", 20, "家里的猫又把快递箱占领了，箱子比猫粮受欢迎系列",
         {"960:1280:cat", "1280:960:cat"},
         {"tester", "chenyu", "sun_qian"},
         {{"chenyu", "大橘为重"}}},
        {"tester", 10, "周末的胶片终于冲洗出来了，这卷的绿色好温柔",
         {"1280:853:mountains", "853:1280:sea", "1280:853:sunset"},
         {"liu_yang", "chenyu", "xu_lin", "ma_teng"},
         {{"liu_yang", "这卷颜色好正"}, {"ma_teng", "构图很舒服，关注了"}}},
        {"liu_yang", 6, "有人下周去看展吗？798 那个光影展，据说很出片",
         {},
         {"chenyu"},
         {{"chenyu", "我我我！"}}},
        {"sophie_l", 2, "Weekend plan: no laptop, only books and tea 🍵",
         {"1200:1500:abstract"},
         {"emily_w"},
         {}},
    };
    return all;
}
// clang-format on

// ---- Seeding -----------------------------------------------------------------------------------

class DemoSeeder {
public:
    explicit DemoSeeder(TestServer& server)
        : _state(server.state()),
          _store(ObjectStore::of(server)),
          _desk(MediaUploadDesk::of(server)),
          _now(QDateTime::currentDateTimeUtc()),
          _random(20261218) {}

    ServerUser seed() {
        _me = addPerson(kMe);
        for (const Person& person : kFriends) {
            const ServerUser& friendUser = addPerson(person);
            _state.setFollowing(_me.id, friendUser.id, true);
            _state.setFollowing(friendUser.id, _me.id, true);
        }
        for (const Person& person : kFollowers) {
            _state.setFollowing(addPerson(person).id, _me.id, true);
        }
        // A few friendships among the others, so their lists are not empty.
        for (const auto& [a, b] : {std::pair{"chenyu", "sun_qian"},
                                   {"chenyu", "mao_mao"},
                                   {"wang_hao", "zhao_lei"},
                                   {"emily_w", "jack_t"},
                                   {"zhou_min", "xu_lin"}}) {
            _state.setFollowing(byHandle(a).id, byHandle(b).id, true);
            _state.setFollowing(byHandle(b).id, byHandle(a).id, true);
        }
        for (const ChatScript& script : scripts()) {
            addChat(script);
        }
        addPosts();
        addPlazaPosts();
        addFollowNotifications();
        addDemoNotifications(
            _state, _me.id, [this](const char* handle) { return byHandle(handle).id; }, _now);
        return _me;
    }

private:
    const ServerUser& addPerson(const Person& person) {
        const ServerUser& user =
            _state.addUser(QString::fromUtf8(person.handle), QString::fromUtf8(person.name));
        _state.setBio(user.id, QString::fromUtf8(person.bio));
        _byHandle[user.handle] = user;
        return user;
    }

    const ServerUser& byHandle(const char* handle) const {
        const auto found = _byHandle.find(QString::fromUtf8(handle));
        if (found == _byHandle.end()) {
            throw std::logic_error(std::string("demo world: no user ") + handle);
        }
        return found->second;
    }

    QDateTime startOf(const Exchange& exchange) const {
        if (exchange.daysAgo == 0) {
            return _now.addSecs(-(exchange.hour * 3600 + exchange.minute * 60));
        }
        QDateTime local = _now.toLocalTime().addDays(-exchange.daysAgo);
        local.setTime(QTime(exchange.hour, exchange.minute));
        return local.toUTC();
    }

    // A picture in the object store, as JPEG for scenes and PNG for screens.
    struct StoredPicture {
        QString path;
        QByteArray bytes;
        QString name;
        QString contentType;
    };
    StoredPicture storePicture(const QString& spec, const QDateTime& takenAt) {
        const QStringList parts = spec.split(QLatin1Char(':'));
        const std::optional<Scene> named = parts.size() == 3 ? sceneNamed(parts[2]) : std::nullopt;
        if (!named) {
            throw std::logic_error("demo world: bad picture " + spec.toStdString());
        }
        const Scene scene = *named;
        const QImage image = paintScene(scene, QSize(parts[0].toInt(), parts[1].toInt()), _random());
        const bool png = scene == Scene::screen;
        StoredPicture picture;
        picture.bytes = encode(image, png ? "PNG" : "JPG");
        picture.contentType = png ? QStringLiteral("image/png") : QStringLiteral("image/jpeg");
        picture.name = png ? QStringLiteral("截图_%1.png")
                                 .arg(takenAt.toLocalTime().toString(QStringLiteral("yyyyMMdd_HHmmss")))
                           : QStringLiteral("IMG_%1.jpg")
                                 .arg(takenAt.toLocalTime().toString(QStringLiteral("yyyyMMdd_HHmmss")));
        picture.path = QStringLiteral("/demo/") + ServerState::newId() + QLatin1Char('/') +
                       QUuid::createUuid().toString(QUuid::Id128) +
                       (png ? QStringLiteral(".png") : QStringLiteral(".jpg"));
        _store.putObject(picture.path, picture.bytes);
        return picture;
    }

    ServerAttachment storeAttachment(const QString& kind, const QString& spec, const QDateTime& at) {
        ServerAttachment attachment;
        attachment.id = ServerState::newId();
        attachment.kind = kind;
        QString path;
        QByteArray bytes;
        if (kind == u"audio") {
            const int seconds = spec.toInt();
            bytes = voiceBytes(seconds);
            path = QStringLiteral("/demo/") + ServerState::newId() + QStringLiteral("/voice.wav");
            _store.putObject(path, bytes);
            attachment.name = QStringLiteral("voice.wav");
            attachment.contentType = QStringLiteral("audio/wav");
            attachment.durationSeconds = seconds;
        } else if (kind == u"video") {
            const Clip clip = paintClip(spec);
            _desk.posters[attachment.id] = clip.poster;
            path = chatObjectPath(QStringLiteral("mp4"));
            bytes = clip.bytes;
            _store.putObject(path, bytes);
            attachment.name = QStringLiteral("VID_%1.mp4")
                                  .arg(at.toLocalTime().toString(QStringLiteral("yyyyMMdd_HHmmss")));
            attachment.contentType = QStringLiteral("video/mp4");
            attachment.durationSeconds = clip.seconds;
        } else if (kind == u"image") {
            const StoredPicture picture = storePicture(spec, at);
            path = picture.path;
            bytes = picture.bytes;
            attachment.name = picture.name;
            attachment.contentType = picture.contentType;
        } else {
            bytes = fileBytes(spec);
            path = QStringLiteral("/demo/") + ServerState::newId() + QStringLiteral("/file.bin");
            _store.putObject(path, bytes);
            attachment.name = spec;
            attachment.contentType = QStringLiteral("application/octet-stream");
        }
        attachment.sha256 = sha256Hex(bytes);
        attachment.byteSize = bytes.size();
        _desk.attachmentObjects[attachment.id] = path;
        return attachment;
    }

    // A short H.264 clip: the camera pans across the painted scene; its
    // first frame is the poster.
    struct Clip {
        QByteArray bytes;
        QByteArray poster;
        int seconds = 0;
    };
    Clip paintClip(const QString& spec) {
        const QStringList parts = spec.split(QLatin1Char(':'));
        const std::optional<Scene> scene = parts.size() == 3 ? sceneNamed(parts[2]) : std::nullopt;
        const QSize size(parts.value(0).toInt(), parts.value(1).toInt());
        if (!scene || size.isEmpty()) {
            throw std::logic_error("demo world: bad video " + spec.toStdString());
        }
        constexpr int kFps = 25;
        constexpr int kSeconds = 4;
        const QImage wide = paintScene(*scene, QSize(size.width() * 3 / 2, size.height()), _random());
        const auto frame = [&wide, size](int index) {
            const int left = (wide.width() - size.width()) * index / (kFps * kSeconds - 1);
            return wide.copy(QRect(QPoint(left, 0), size));
        };
        Clip clip;
        clip.bytes = encodeDemoVideo(kFps * kSeconds, kFps, frame);
        if (clip.bytes.isEmpty()) {
            throw std::runtime_error("demo world: cannot encode a video");
        }
        clip.poster = encode(frame(0), "JPG");
        clip.seconds = kSeconds;
        return clip;
    }

    // Where the store keeps an object of the chat being seeded, as the
    // service names chat objects.
    QString chatObjectPath(const QString& extension) const {
        return QStringLiteral("/chat/") + _chatId + QLatin1Char('/') +
               QUuid::createUuid().toString(QUuid::Id128) + QLatin1Char('.') + extension;
    }

    // A file above the 10 MiB of small attachments: a ZIP of the trip's
    // pictures and one camera raw file (noise that does not compress).
    ServerAttachment storeLargeFile(const QString& name) {
        std::vector<std::pair<QString, QByteArray>> entries;
        const QString folder = name.section(QLatin1Char('.'), 0, 0) + QLatin1Char('/');
        const Scene scenes[] = {Scene::sea, Scene::sunset, Scene::mountains, Scene::sea};
        for (std::size_t index = 0; index < std::size(scenes); ++index) {
            entries.emplace_back(
                folder + QStringLiteral("DSC_%1.jpg").arg(412 + index, 4, 10, QLatin1Char('0')),
                encode(paintScene(scenes[index], QSize(2400, 1600), _random()), "JPG"));
        }
        QByteArray raw(12 * 1048576 + 345679, Qt::Uninitialized);
        std::uint32_t state = _random();
        for (char& byte : raw) {
            state = state * 1664525u + 1013904223u;
            byte = char(state >> 24);
        }
        entries.emplace_back(folder + QStringLiteral("DSC_0417.RAF"), raw);
        const QByteArray bytes = storedZip(entries);
        const QString path = chatObjectPath(QStringLiteral("zip"));
        _store.putObject(path, bytes);
        ServerAttachment attachment;
        attachment.id = ServerState::newId();
        attachment.kind = QStringLiteral("file");
        attachment.name = name;
        attachment.contentType = QStringLiteral("application/octet-stream");
        attachment.sha256 = sha256Hex(bytes);
        attachment.byteSize = bytes.size();
        _desk.attachmentObjects[attachment.id] = path;
        return attachment;
    }

    void addChat(const ChatScript& script) {
        std::vector<QString> members{_me.id};
        for (const char* handle : script.members) {
            members.push_back(byHandle(handle).id);
        }
        const bool group = QLatin1String(script.kind) == QLatin1String("group");
        const QString title =
            group ? QString::fromUtf8(script.groupName) : byHandle(script.members.front()).displayName;
        ServerChat& chat = _state.addChat(QString::fromLatin1(script.kind), title, members);
        _chatId = chat.id;
        if (!group) {
            _directChats[QString::fromUtf8(script.members.front())] = chat.id;
        }
        chat.createdAt = startOf(script.exchanges.front()).addDays(-3);
        if (group) {
            ServerGroup& serverGroup = _state.addGroup(title, members);
            serverGroup.description = QString::fromUtf8(script.groupDescription);
            serverGroup.chatId = chat.id;
            serverGroup.ownerId = members[1];
        }
        std::uniform_int_distribution<int> gap(20, 200);  // seconds between lines
        for (const Exchange& exchange : script.exchanges) {
            QDateTime at = startOf(exchange);
            const auto firstOfExchange = chat.messages.size();
            for (const char* line : exchange.lines) {
                addLine(chat, members, QString::fromUtf8(line), at);
                at = at.addSecs(gap(_random));
            }
            // An exchange of today never reaches past now.
            const qint64 overshoot = chat.messages.back().createdAt.secsTo(_now) - 60;
            if (overshoot < 0) {
                for (auto message = chat.messages.begin() + std::ptrdiff_t(firstOfExchange);
                     message != chat.messages.end(); ++message) {
                    message->createdAt = message->createdAt.addSecs(overshoot);
                }
            }
        }
        // Everyone has read everything except the signed-in user's newest `unread`.
        for (const QString& member : members) {
            chat.readSequences[member] = chat.lastSequence();
        }
        chat.readSequences[_me.id] = chat.lastSequence() - script.unread;
    }

    void addLine(ServerChat& chat, const std::vector<QString>& members, const QString& line,
                 const QDateTime& at) {
        QString speaker = line.section(QLatin1Char('|'), 0, 0);
        QString rest = line.section(QLatin1Char('|'), 1);
        const QString senderId = members.at(std::size_t(speaker.toInt()));
        std::optional<ServerReply> reply;
        if (rest.startsWith(QLatin1Char('>'))) {
            const int back = rest.section(QLatin1Char('|'), 0, 0).mid(1).toInt();
            const ServerMessage& target = chat.messages.at(chat.messages.size() - std::size_t(back));
            reply = ServerReply{target.id, target.senderId, _state.user(target.senderId)->displayName,
                                target.text.left(300),
                                target.attachments.empty() ? QString() : target.attachments.front().name};
            rest = rest.section(QLatin1Char('|'), 1);
        }
        std::vector<ServerAttachment> attachments;
        std::optional<ServerCallRecord> call;
        std::optional<ServerForwardBundle> bundle;
        bool recalled = false;
        if (rest.startsWith(QLatin1Char('#'))) {
            const QString command = rest.section(QLatin1Char('|'), 0, 0);
            rest = rest.section(QLatin1Char('|'), 1);
            if (command.startsWith(QStringLiteral("#img:"))) {
                attachments.push_back(storeAttachment(QStringLiteral("image"), command.mid(5), at));
            } else if (command.startsWith(QStringLiteral("#file:"))) {
                attachments.push_back(storeAttachment(QStringLiteral("file"), command.mid(6), at));
            } else if (command.startsWith(QStringLiteral("#voice:"))) {
                attachments.push_back(storeAttachment(QStringLiteral("audio"), command.mid(7), at));
            } else if (command.startsWith(QStringLiteral("#video:"))) {
                attachments.push_back(storeAttachment(QStringLiteral("video"), command.mid(7), at));
            } else if (command.startsWith(QStringLiteral("#bigfile:"))) {
                attachments.push_back(storeLargeFile(command.mid(9)));
            } else if (command == QStringLiteral("#recalled")) {
                recalled = true;
            } else if (command.startsWith(QStringLiteral("#call:"))) {
                call = callRecord(command.mid(6));
            } else if (command.startsWith(QStringLiteral("#forward:"))) {
                bundle = forwardedRecord(command.mid(9), at);
                QStringList texts;
                for (const ServerForwardEntry& entry : bundle->entries) {
                    texts << entry.text;
                }
                // The body the forward route stores, for readers that show no record.
                rest = texts.join(QLatin1Char('\n'));
            } else {
                throw std::logic_error("demo world: bad line " + line.toStdString());
            }
        }
        ServerMessage& message = _state.addMessage(chat.id, senderId, rest);
        message.createdAt = at;
        message.attachments = std::move(attachments);
        message.reply = reply;
        message.call = call;
        message.forwarded = bundle.has_value();
        message.forwardBundle = std::move(bundle);
        if (recalled) {
            message.text.clear();
            message.redacted = true;
        }
        // Answers to the signed-in user in a group, and mentions of them, reach their inbox.
        const bool answer = reply && reply->senderId == _me.id;
        const bool mention = message.text.contains(QLatin1Char('@') + _me.displayName);
        if ((answer || mention) && senderId != _me.id && chat.kind == u"group") {
            ServerNotification notification;
            notification.recipientId = _me.id;
            notification.kind = answer ? QStringLiteral("message_reply") : QStringLiteral("mention");
            notification.actorId = senderId;
            notification.chatId = chat.id;
            notification.messageId = message.id;
            notification.body = message.text;
            notification.createdAt = at;
            _pendingNotifications.push_back(notification);
        }
    }

    static ServerCallRecord callRecord(const QString& words) {
        const QStringList parts = words.split(QLatin1Char(':'));
        static const QStringList outcomes = {QStringLiteral("completed"), QStringLiteral("missed"),
                                             QStringLiteral("rejected"), QStringLiteral("cancelled"),
                                             QStringLiteral("not_connected")};
        bool number = false;
        const qint64 seconds = parts.value(2).toLongLong(&number);
        if (parts.size() != 3 || (parts[0] != u"audio" && parts[0] != u"video") ||
            !outcomes.contains(parts[1]) || !number || seconds < 0 || seconds > 14400 ||
            (seconds > 0 && parts[1] != u"completed")) {
            throw std::logic_error("demo world: bad call " + words.toStdString());
        }
        return ServerCallRecord{ServerState::newId(), parts[0], parts[1], seconds};
    }

    // The newest messages of a direct chat seeded before, all older than `at`.
    ServerForwardBundle forwardedRecord(const QString& words, const QDateTime& at) {
        const QString handle = words.section(QLatin1Char(':'), 0, 0);
        const int count = words.section(QLatin1Char(':'), 1).toInt();
        const auto found = _directChats.find(handle);
        const ServerChat* source = found == _directChats.end() ? nullptr : _state.chat(found->second);
        if (source == nullptr || count < 1 || std::size_t(count) > source->messages.size()) {
            throw std::logic_error("demo world: bad forward " + words.toStdString());
        }
        std::vector<const ServerMessage*> messages;
        for (auto message = source->messages.end() - count; message != source->messages.end(); ++message) {
            if (message->createdAt >= at) {
                throw std::logic_error("demo world: forward of a later message " + words.toStdString());
            }
            messages.push_back(&*message);
        }
        return _state.forwardBundleOf(*source, messages);
    }

    void addPosts() {
        for (const PostScript& script : postScripts()) {
            const QDateTime at = _now.addSecs(-qint64(script.hoursAgo) * 3600);
            ServerPost& post = _state.addPost(byHandle(script.author).id, QString::fromUtf8(script.body));
            post.createdAt = at;
            for (const char* spec : script.pictures) {
                const StoredPicture picture = storePicture(QString::fromLatin1(spec), at.addSecs(-600));
                ServerImage image{ServerState::newId(), QStringLiteral("post"),   picture.name,
                                  picture.contentType,  sha256Hex(picture.bytes), picture.bytes.size()};
                _desk.images[image.id] = {image, picture.path};
                post.images.push_back(image);
            }
            int minutes = 7;
            for (const char* liker : script.likedBy) {
                post.likedBy.insert(byHandle(liker).id);
                notifyAuthor(post, QStringLiteral("post_like"), byHandle(liker).id, {}, {},
                             at.addSecs(minutes * 60));
                minutes += 13;
            }
            for (const auto& [author, text] : script.comments) {
                const ServerComment comment{ServerState::newId(), byHandle(author).id,
                                            QString::fromUtf8(text), at.addSecs(minutes * 60)};
                post.comments.push_back(comment);
                notifyAuthor(post, QStringLiteral("post_comment"), comment.authorId, comment.id, comment.body,
                             comment.createdAt);
                minutes += 21;
            }
        }
    }

    // The posts of every kind a plaza card shows.
    void addPlazaPosts() {
        DemoPostMedia media;
        media.picture = [this](const QString& spec, const QDateTime& at) {
            const StoredPicture picture = storePicture(spec, at);
            ServerImage image{ServerState::newId(), QStringLiteral("post"),   picture.name,
                              picture.contentType,  sha256Hex(picture.bytes), picture.bytes.size()};
            _desk.images[image.id] = {image, picture.path};
            return image;
        };
        media.video = [this](const QString& spec, const QDateTime& at) {
            const Clip clip = paintClip(spec);
            // Kept where the app fetches a post video from: the media host's "/chat/" form,
            // which the object store serves once it listens.
            const QString path = QStringLiteral("/chat/") + ServerState::newId() + QLatin1Char('/') +
                                 QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".mp4");
            _store.putObject(path, clip.bytes);
            ServerImage video{ServerState::newId(),
                              QStringLiteral("post"),
                              QStringLiteral("VID_%1.mp4")
                                  .arg(at.toLocalTime().toString(QStringLiteral("yyyyMMdd_HHmmss"))),
                              QStringLiteral("video/mp4"),
                              sha256Hex(clip.bytes),
                              clip.bytes.size(),
                              QStringLiteral("https://") + ObjectStore::host() + path};
            _desk.images[video.id] = {video, path};
            _desk.posters[video.id] = clip.poster;
            return video;
        };
        addDemoPlazaPosts(
            _state, [this](const char* handle) { return byHandle(handle).id; }, media, _now);
    }

    void notifyAuthor(const ServerPost& post, const QString& kind, const QString& actorId,
                      const QString& commentId, const QString& body, const QDateTime& at) {
        if (post.authorId != _me.id || actorId == _me.id) {
            return;
        }
        ServerNotification notification;
        notification.recipientId = _me.id;
        notification.kind = kind;
        notification.actorId = actorId;
        notification.postId = post.id;
        notification.commentId = commentId;
        notification.body = body;
        notification.createdAt = std::min(at, _now.addSecs(-60));
        _pendingNotifications.push_back(notification);
    }

    // The inbox in the order things happened; what is older than a day is read.
    void addFollowNotifications() {
        for (const auto& [handle, hoursAgo] : {std::pair{"ma_teng", 72}, {"gao_ya", 5}}) {
            ServerNotification notification;
            notification.recipientId = _me.id;
            notification.kind = QStringLiteral("follow");
            notification.actorId = byHandle(handle).id;
            notification.createdAt = _now.addSecs(-qint64(hoursAgo) * 3600);
            _pendingNotifications.push_back(notification);
        }
        std::stable_sort(_pendingNotifications.begin(), _pendingNotifications.end(),
                         [](const auto& a, const auto& b) { return a.createdAt < b.createdAt; });
        std::vector<QString> old;
        for (const ServerNotification& notification : _pendingNotifications) {
            const ServerNotification& added = _state.addNotification(notification);
            if (added.createdAt < _now.addDays(-1)) {
                old.push_back(added.id);
            }
        }
        if (!old.empty()) {
            _state.readNotifications(_me.id, old);
        }
    }

    ServerState& _state;
    ObjectStore& _store;
    MediaUploadDesk& _desk;
    const QDateTime _now;
    std::mt19937 _random;
    ServerUser _me;
    std::map<QString, ServerUser> _byHandle;
    std::vector<ServerNotification> _pendingNotifications;
    QString _chatId;                          // of the chat being seeded
    std::map<QString, QString> _directChats;  // friend's handle -> chat id
};

}  // namespace

ServerUser seedDemoWorld(TestServer& server) {
    const ServerUser me = DemoSeeder(server).seed();
    seedDemoStickers(server, me.id);
    seedDemoLoginDevices(server, me.id);
    return me;
}

}  // namespace corvena::testserver
