/*
 * Listens on a local socket and turns each JSON line it reads into a look at the window's item
 * tree or into synthetic input, then writes one JSON line back. onReadable parses, run picks the
 * handler by "do", and most handlers find their target through object or shownItem, both resting
 * on named. Clicks meet in pressAt, which checks what lies at the point before it sends the press
 * and starts the watch. Frame times come from handlers on the window's render signals; those
 * connected directly may run on the render thread, so what they write is kept in atomics.
 */
#include "ui/kit/test_driver.h"

#include <QAbstractItemModel>
#include <QColor>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QInputMethodEvent>
#include <QJSValue>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeySequence>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMetaProperty>
#include <QMimeData>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QUrl>
#include <QWheelEvent>
#include <algorithm>
#include <stdexcept>

#include "ui/kit/shown_rect.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace corvena::ui {

namespace {

QJsonObject failure(const QString& why) {
    return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), why}};
}

// "ok" is set last, so a caller's field of that name cannot override it.
QJsonObject success(QJsonObject fields = {}) {
    fields.insert(QStringLiteral("ok"), true);
    return fields;
}

// The items drawn under `root` or made and hidden, itself included, counted by type.
void countItems(const QQuickItem* root, QHash<QString, qint64>& byType) {
    ++byType[QString::fromLatin1(root->metaObject()->className())];
    for (const QQuickItem* child : root->childItems()) {
        countItems(child, byType);
    }
}

// What the program holds: the window's items, and the allocator's figures in KiB.
QJsonObject memoryFigures(QQuickWindow* window) {
    QHash<QString, qint64> byType;
    countItems(window->contentItem(), byType);
    // Summed from the counts by type, so "items" agrees with "itemTypes" by construction.
    qint64 items = 0;
    QJsonObject types;
    for (auto it = byType.cbegin(); it != byType.cend(); ++it) {
        items += it.value();
        types.insert(it.key(), it.value());
    }
    QJsonObject figures{{QStringLiteral("items"), items}, {QStringLiteral("itemTypes"), types}};
#if defined(__GLIBC__)
    const struct mallinfo2 info = mallinfo2();
    figures.insert(QStringLiteral("mallocArenaKb"), qint64(info.arena / 1024));
    figures.insert(QStringLiteral("mallocMappedKb"), qint64(info.hblkhd / 1024));
    // uordblks covers only the arenas; blocks that got a mapping of their own are counted in
    // hblkhd, so what is in use is the sum of both. The divisions drop the remainder: 2047 bytes
    // read as 1 KiB.
    figures.insert(QStringLiteral("mallocUsedKb"), qint64((info.uordblks + info.hblkhd) / 1024));
    figures.insert(QStringLiteral("mallocFreeKb"), qint64(info.fordblks / 1024));
#endif
    return figures;
}

// Whether a modal popup is open over the window: only then does the popup
// layer keep a press from the items under it. An open tool tip or menu that
// is not modal lets the press through, closing itself at most.
bool modalPopupOpen(const QQuickItem* overlay) {
    // The flags are read from the child's QObject parent, which is the popup, and not from its
    // visual parent. A child without a parent, or whose parent lacks these properties, counts as
    // not modal, since an invalid QVariant reads as false.
    const QList<QQuickItem*> children = overlay->childItems();
    return std::any_of(children.cbegin(), children.cend(), [](const QQuickItem* child) {
        const QObject* popup = child->parent();
        return popup != nullptr && popup->property("modal").toBool() && popup->property("visible").toBool();
    });
}

// An item that takes a press itself or through a handler (TapHandler and the like).
bool takesPress(const QQuickItem* item) {
    // Asked before the button test below, so the overlay answers by its popups alone, whatever
    // buttons it accepts. Otherwise it could count as covering the whole window while only a tool
    // tip is open.
    if (item->inherits("QQuickOverlay")) {
        return modalPopupOpen(item);
    }
    if (item->acceptedMouseButtons() != Qt::NoButton) {
        return true;
    }
    // Handlers are no items, so they are found in children() and not in childItems(). The match is
    // on their base class, so each kind of pointer handler counts.
    const QObjectList& children = item->children();
    return std::any_of(children.cbegin(), children.cend(),
                       [](const QObject* child) { return child->inherits("QQuickPointerHandler"); });
}

// The topmost item at a point that takes a press, as the window's delivery
// meets them: later and higher children over earlier ones, children over
// their parent, and nothing outside a clipping item.
QQuickItem* topmostAt(QQuickItem* item, QPointF scenePoint) {
    // isVisible() also reflects the ancestors' visibility, so the whole subtree can be dropped
    // here.
    if (!item->isVisible()) {
        return nullptr;
    }
    const QPointF local = item->mapFromScene(scenePoint);
    // Only a clipping item ends the search at its edge. Children of other items may reach beyond
    // their parent, so those are searched even when the point lies outside the parent.
    if (item->clip() && !item->contains(local)) {
        return nullptr;
    }
    QList<QQuickItem*> children = item->childItems();
    // Stable, so that siblings of equal z keep their order and the reverse walk below meets the
    // later one first: a, b, c with z 0, 1, 0 sort to a, c, b and are tried as b, c, a.
    std::stable_sort(children.begin(), children.end(),
                     [](const QQuickItem* a, const QQuickItem* b) { return a->z() < b->z(); });
    for (auto it = children.crbegin(); it != children.crend(); ++it) {
        if (QQuickItem* hit = topmostAt(*it, scenePoint)) {
            return hit;
        }
    }
    // Reached only when no child took the point, which is what puts children before their parent.
    // An item that takes no press gives nullptr, and the search goes on with the sibling below it.
    return item->contains(local) && takesPress(item) ? item : nullptr;
}

// The names of the first item a press at a point meets and of its
// ancestors, innermost first.
QJsonArray namesAt(QQuickItem* root, QPointF scenePoint) {
    // Unnamed items are skipped but their ancestors still count: a hit on an unnamed area in "row"
    // in "list" gives "row", "list". The array stays empty when nothing at the point takes a
    // press.
    QJsonArray names;
    for (QQuickItem* at = topmostAt(root, scenePoint); at != nullptr; at = at->parentItem()) {
        if (!at->objectName().isEmpty()) {
            names.append(at->objectName());
        }
    }
    return names;
}

// An object that is no item and has no "visible" property counts as hidden, because the invalid
// QVariant reads as false.
bool shown(const QObject* object) {
    if (const auto* item = qobject_cast<const QQuickItem*>(object)) {
        return !shownRect(item).isEmpty();
    }
    // A popup is no item; its "visible" says whether it is open.
    return object->property("visible").toBool();
}

// Declared ahead because propertiesOf and toJson call each other. `depth` counts the objects
// stepped into; only propertiesOf raises it.
QJsonValue toJson(const QVariant& value, int depth = 0);

// The readable plain properties of an object (a tile, an upload), one level deep.
QJsonObject propertiesOf(const QObject* object, int depth) {
    QJsonObject fields{{QStringLiteral("class"), QString::fromLatin1(object->metaObject()->className())}};
    // Ends the recursion: an object met inside another one's properties, for instance in a list,
    // is given by its class name only, so objects that refer to each other cannot loop.
    if (depth > 0) {
        return fields;
    }
    const QMetaObject* meta = object->metaObject();
    // Starts behind QObject's own properties, so objectName is not among the fields.
    for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        const QVariant value = property.read(object);
        // Properties that point to an object are left out altogether, not written as null.
        if (!value.canConvert<QObject*>()) {
            fields.insert(QString::fromLatin1(property.name()), toJson(value, depth + 1));
        }
    }
    return fields;
}

QJsonValue toJson(const QVariant& value, int depth) {
    if (!value.isValid()) {
        return QJsonValue::Null;
    }
    // The flag is set for pointers to any QObject subclass, so the exact type need not be known
    // here. A null pointer becomes JSON null.
    if (value.metaType().flags().testFlag(QMetaType::PointerToQObject)) {
        const QObject* object = value.value<QObject*>();
        return object == nullptr ? QJsonValue(QJsonValue::Null) : QJsonValue(propertiesOf(object, depth));
    }
    // Values from QML's JavaScript come wrapped. They are unwrapped and sent through the branches
    // again, at the same depth since no object was stepped into.
    if (value.metaType() == QMetaType::fromType<QJSValue>()) {
        return toJson(value.value<QJSValue>().toVariant(), depth);
    }
    // Alpha comes first: opaque red is "#ffff0000".
    if (value.metaType() == QMetaType::fromType<QColor>()) {
        return value.value<QColor>().name(QColor::HexArgb);
    }
    if (value.metaType() == QMetaType::fromType<QUrl>()) {
        return value.toUrl().toString();
    }
    // Strings and byte arrays are kept out by name so that they stay whole. The entries keep the
    // depth: objects in a list asked for directly show their properties, those in a list held by
    // another object only their class.
    if (value.canConvert<QVariantList>() && value.metaType() != QMetaType::fromType<QString>() &&
        value.metaType() != QMetaType::fromType<QByteArray>()) {
        QJsonArray list;
        for (const QVariant& entry : value.value<QVariantList>()) {
            list.append(toJson(entry, depth));
        }
        return list;
    }
    // Converted entry by entry and not by fromVariant at once, so that objects, colours and URLs
    // inside get the same forms as outside.
    if (value.canConvert<QVariantMap>()) {
        QJsonObject map;
        const QVariantMap entries = value.value<QVariantMap>();
        for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
            map.insert(it.key(), toJson(it.value(), depth));
        }
        return map;
    }
    const QJsonValue plain = QJsonValue::fromVariant(value);
    // Where fromVariant yields null for a value that converts to text, the text is sent, even an
    // empty one. This keeps it apart from an invalid value, which became null at the top.
    if (plain.isNull() && value.canConvert<QString>()) {
        return value.toString();
    }
    return plain;
}

// The text a key press carries, for the keys the fields read text from.
QString keyText(Qt::Key key, Qt::KeyboardModifiers modifiers) {
    switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return QStringLiteral("\r");
        case Qt::Key_Escape:
            return QStringLiteral("\x1b");
        case Qt::Key_Tab:
            return QStringLiteral("\t");
        case Qt::Key_Backspace:
            return QStringLiteral("\b");
        default:
            break;
    }
    // In this range Qt's key codes equal the character codes, with letters in upper case: Key_A
    // gives "a", with Shift "A". With Ctrl no text is carried, so Ctrl+A reaches a field as a
    // shortcut and not as a letter.
    if (key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde && !modifiers.testFlag(Qt::ControlModifier)) {
        const QChar c(static_cast<char16_t>(key));
        return modifiers.testFlag(Qt::ShiftModifier) ? QString(c) : QString(c).toLower();
    }
    // Keys such as the arrows carry no text; their receivers go by the key code.
    return {};
}

}  // namespace

// A variable set to an empty string counts as not set. The caller owns the driver, and must keep
// it for as long as the socket is to answer.
std::unique_ptr<TestDriver> TestDriver::fromEnvironment(QQuickWindow* window) {
    const QString path = qEnvironmentVariable(kVariable);
    if (path.isEmpty()) {
        return nullptr;
    }
    return std::make_unique<TestDriver>(window, path);
}

TestDriver::TestDriver(QQuickWindow* window, const QString& socketPath)
    : _window(window), _server(std::make_unique<QLocalServer>()) {
    // Started first, because the handlers connected below and the event timestamps read this
    // clock.
    _clock.start();
    // Lets only the user who runs the app connect. The option takes effect at listen, so it has to
    // be set before.
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    // Listening comes before the connections and the URL handler: a constructor that throws gets
    // no destructor call, so nothing would take the URL handler back.
    if (!_server->listen(socketPath)) {
        throw std::runtime_error("the test driver cannot listen on " + socketPath.toStdString() + ": " +
                                 _server->errorString().toStdString());
    }
    connect(_server.get(), &QLocalServer::newConnection, this, &TestDriver::onConnection);
    // An automatic connection: when the swap happens on a render thread, this is queued to the GUI
    // thread. So _frames is touched by one thread only and needs no atomic.
    connect(window, &QQuickWindow::frameSwapped, this, [this] { ++_frames; });
    connect(window, &QQuickWindow::afterAnimating, this, [this] { _frameStartNs = _clock.nsecsElapsed(); });
    // Connected directly, so the time is taken at the swap itself. A queued call would add the
    // wait for the GUI thread to the figure.
    connect(
        window, &QQuickWindow::frameSwapped, this,
        [this] {
            const qint64 now = _clock.nsecsElapsed();
            // Taking the start away lets it count once. A start at 5 ms and a swap at 21 ms add 16
            // ms; a further swap without a new start finds -1 and adds nothing.
            if (const qint64 start = _frameStartNs.exchange(-1); start >= 0) {
                _frameNs += now - start;
            }
            if (_watchArmed) {
                // The count goes on after the array is full: after ten swaps _watchFrames is 10
                // and the array holds the first eight times.
                if (const qint64 frame = _watchFrames++; frame < qint64(_watchSwapNs.size())) {
                    _watchSwapNs[std::size_t(frame)] = now;
                }
                // checkWatched set the flag during the sync of the frame now swapped, so this is
                // the first swap that shows the item. Disarming ends the count, which thus
                // includes this frame.
                if (_watchSynced.exchange(false)) {
                    _watchShownNs = now;
                    _watchArmed = false;
                }
            }
        },
        Qt::DirectConnection);
    // Has to be direct: the render thread may read the items only while the GUI thread is held for
    // the sync, and a queued check could see a later state than the frame being drawn.
    connect(
        window, &QQuickWindow::beforeSynchronizing, this, [this] { checkWatched(); }, Qt::DirectConnection);
    // The handler is called by its name through the meta-object, so keepOpenedLink must keep this
    // name and stay Q_INVOKABLE.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "keepOpenedLink");
}

TestDriver::~TestDriver() {
    // The handler is set for the whole process, so it is taken back here; https links then go to
    // the system's browser again.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

void TestDriver::keepOpenedLink(const QUrl& url) {
    // Fully encoded, so the text can be used as an address as it stands: a space in a path stays
    // "%20".
    _openedLinks.append(url.toString(QUrl::FullyEncoded));
}

void TestDriver::onConnection() {
    // The test looks at the window as a user does: it has the focus.
    _window->requestActivate();
    // One signal can stand for several waiting connections, so all of them are fetched.
    while (QLocalSocket* socket = _server->nextPendingConnection()) {
        // deleteLater and not delete, as the signal comes from the very socket that is to go.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadable(socket); });
    }
}

void TestDriver::onReadable(QLocalSocket* socket) {
    // One readyRead may bring several commands or part of one. An unfinished line stays in the
    // socket's buffer until its rest arrives.
    while (socket->canReadLine()) {
        const QByteArray line = socket->readLine();
        QJsonParseError error;
        const QJsonDocument request = QJsonDocument::fromJson(line, &error);
        // A line that cannot be used is answered too, so replies stay in step with the lines sent,
        // and the connection stays open.
        const QJsonObject reply = request.isObject()
                                      ? run(request.object())
                                      : failure(QStringLiteral("not a JSON object: ") + error.errorString());
        // The compact form has no line breaks, and those inside strings are escaped, so the
        // newline marks the end of the reply.
        socket->write(QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n');
        // Hands the reply over now and not at a later turn of the event loop; a "quit" queued by
        // this command runs only after it.
        socket->flush();
    }
}

QJsonObject TestDriver::run(const QJsonObject& command) {
    // The handlers below use _window without a check of their own and rely on this one. The
    // QPointer turns null when the window is deleted.
    if (_window.isNull()) {
        return failure(QStringLiteral("the window is gone"));
    }
    const QString what = command.value(QStringLiteral("do")).toString();
    if (what == u"find") {
        return find(command);
    }
    if (what == u"list") {
        return list(command);
    }
    if (what == u"get") {
        return get(command);
    }
    if (what == u"rows") {
        return rows(command);
    }
    if (what == u"click") {
        return click(command);
    }
    if (what == u"link") {
        return clickLink(command);
    }
    if (what == u"hover") {
        return hover(command);
    }
    if (what == u"wheel") {
        return wheel(command);
    }
    if (what == u"type") {
        return type(command);
    }
    if (what == u"key") {
        return key(command);
    }
    if (what == u"drop") {
        return drop(command);
    }
    if (what == u"grab") {
        return grab(command);
    }
    if (what == u"saveDialog") {
        return answerSaveDialog(command);
    }
    if (what == u"window") {
        // "frames" and "frameMs" run from the driver's start, so a stretch is measured by the
        // difference of two answers: 120 frames and 480 ms more make 4 ms a frame.
        return success({{QStringLiteral("active"), _window->isActive()},
                        {QStringLiteral("applicationActive"),
                         QGuiApplication::applicationState() == Qt::ApplicationActive},
                        {QStringLiteral("width"), _window->width()},
                        {QStringLiteral("height"), _window->height()},
                        {QStringLiteral("frames"), _frames},
                        {QStringLiteral("frameMs"), double(_frameNs.load()) / 1e6},
                        {QStringLiteral("software"),
                         _window->rendererInterface()->graphicsApi() == QSGRendererInterface::Software}});
    }
    if (what == u"watched") {
        // A click may answer before the watched item is drawn, so its result is read by this
        // separate command, which can be repeated until "shown" is true. "ms" is -1 until then.
        const qint64 shownNs = _watchShownNs.load();
        QJsonArray swaps;
        // _watchFrames can exceed the array's size, hence the smaller of the two. Times count from
        // just before the press: a start at 100 ms and swaps at 108 and 124 ms give 8 and 24.
        for (qint64 frame = 0; frame < std::min(_watchFrames.load(), qint64(_watchSwapNs.size())); ++frame) {
            swaps.append(double(_watchSwapNs[std::size_t(frame)].load() - _watchStartNs) / 1e6);
        }
        return success({{QStringLiteral("name"), _watchName},
                        {QStringLiteral("swaps"), swaps},
                        {QStringLiteral("handledMs"), double(_watchPressedNs - _watchStartNs) / 1e6},
                        {QStringLiteral("shown"), shownNs >= 0},
                        {QStringLiteral("ms"), shownNs >= 0 ? double(shownNs - _watchStartNs) / 1e6 : -1.0},
                        {QStringLiteral("frames"), _watchFrames.load()}});
    }
    if (what == u"memory") {
        return success(memoryFigures(_window));
    }
    if (what == u"openedLinks") {
        return success({{QStringLiteral("links"), QJsonArray::fromStringList(_openedLinks)}});
    }
    if (what == u"quit") {
        // After this answer went out, as the window's close would end the app.
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        return success();
    }
    return failure(QStringLiteral("unknown command \"") + what + QLatin1Char('"'));
}

// Searches breadth-first from the content item, so among the matches on screen those nearer the
// root come first. Of A (hidden), B and C (shown), met in this order, the result is B, C, A, and a
// command's "index" counts in that order.
QList<QObject*> TestDriver::named(const QString& name) const {
    QList<QObject*> onScreen;
    QList<QObject*> hidden;
    const auto take = [&](QObject* object) {
        if (object->objectName() == name) {
            (shown(object) ? onScreen : hidden).append(object);
        }
    };
    QList<QQuickItem*> queue{_window->contentItem()};
    while (!queue.isEmpty()) {
        QQuickItem* item = queue.takeFirst();
        take(item);
        // Popups are no items; they hang on an item as its plain children.
        for (QObject* child : item->children()) {
            // Child items are left out here because the queue brings them through childItems();
            // taking them twice would shift the indexes.
            if (qobject_cast<QQuickItem*>(child) == nullptr) {
                take(child);
            }
        }
        // Follows the visual children. Plain objects are looked at only directly below an item,
        // not below one another.
        queue.append(item->childItems());
    }
    return onScreen + hidden;
}

QObject* TestDriver::object(const QJsonObject& command, QString* error) const {
    const QString name = command.value(QStringLiteral("name")).toString();
    const QList<QObject*> found = named(name);
    const int index = command.value(QStringLiteral("index")).toInt(0);
    // Covers both an unknown name and an index past the last match. Without an "index" the first
    // match is taken, one on screen if there is any.
    if (index < 0 || index >= found.size()) {
        *error = QStringLiteral("no item named \"") + name + QLatin1Char('"');
        return nullptr;
    }
    return found.at(index);
}

// Used by the commands that point at an item. `error` must be empty on entry, since the test below
// tells the two failures apart by it.
QQuickItem* TestDriver::shownItem(const QJsonObject& command, QString* error) const {
    auto* item = qobject_cast<QQuickItem*>(object(command, error));
    if (item == nullptr) {
        // Empty means that object() did find something, but not an item, a popup for instance.
        if (error->isEmpty()) {
            *error = QStringLiteral("not an item: ") + command.value(QStringLiteral("name")).toString();
        }
        return nullptr;
    }
    if (shownRect(item).isEmpty()) {
        *error = QStringLiteral("not on screen: ") + command.value(QStringLiteral("name")).toString();
        return nullptr;
    }
    return item;
}

QJsonObject TestDriver::find(const QJsonObject& command) const {
    const QList<QObject*> found = named(command.value(QStringLiteral("name")).toString());
    // A name without a match is a success with count 0, so a test can also ask whether something
    // is gone. An index out of range leaves just the count.
    QJsonObject fields{{QStringLiteral("count"), found.size()}};
    const int index = command.value(QStringLiteral("index")).toInt(0);
    if (index >= 0 && index < found.size()) {
        QObject* object = found.at(index);
        fields.insert(QStringLiteral("shown"), shown(object));
        if (const auto* item = qobject_cast<const QQuickItem*>(object)) {
            const QRectF rect = shownRect(item);
            fields.insert(QStringLiteral("rect"),
                          QJsonArray{rect.x(), rect.y(), rect.width(), rect.height()});
            fields.insert(QStringLiteral("enabled"), item->isEnabled());
        }
        // Objects without a "text" property get no "text" field, which differs from an empty text.
        const QVariant text = object->property("text");
        if (text.isValid()) {
            fields.insert(QStringLiteral("text"), text.toString());
        }
    }
    return success(fields);
}

QJsonObject TestDriver::list(const QJsonObject& command) const {
    const QString prefix = command.value(QStringLiteral("prefix")).toString();
    QJsonArray names;
    QList<QQuickItem*> queue{_window->contentItem()};
    while (!queue.isEmpty()) {
        QQuickItem* item = queue.takeFirst();
        const QString name = item->objectName();
        // A name borne by several shown items is listed once, and an empty prefix matches all
        // names. Only items are looked at, so popups do not appear.
        if (!name.isEmpty() && name.startsWith(prefix) && !names.contains(name) &&
            !shownRect(item).isEmpty()) {
            names.append(name);
        }
        queue.append(item->childItems());
    }
    return success({{QStringLiteral("names"), names}});
}

QJsonObject TestDriver::get(const QJsonObject& command) const {
    QString error;
    QObject* at = object(command, &error);
    if (at == nullptr) {
        return failure(error);
    }
    // A path of properties: "controller.encrypted".
    const QStringList path = command.value(QStringLiteral("property")).toString().split(QLatin1Char('.'));
    QVariant value;
    // For "controller.encrypted" the first step reads the controller and moves `at` to it; the
    // second reads the value.
    for (qsizetype i = 0; i < path.size(); ++i) {
        if (at == nullptr) {
            return failure(QStringLiteral("no object at ") + path.mid(0, i).join(QLatin1Char('.')));
        }
        value = at->property(path.at(i).toUtf8().constData());
        if (!value.isValid()) {
            return failure(QStringLiteral("no property ") + path.mid(0, i + 1).join(QLatin1Char('.')));
        }
        // A value that is no object leaves `at` null. That is fine at the path's end, while one
        // more step fails with "no object at" and the path so far.
        at = value.metaType().flags().testFlag(QMetaType::PointerToQObject) ? value.value<QObject*>()
                                                                            : nullptr;
    }
    return success({{QStringLiteral("value"), toJson(value)}});
}

QJsonObject TestDriver::rows(const QJsonObject& command) const {
    QString error;
    QObject* at = object(command, &error);
    if (at == nullptr) {
        return failure(error);
    }
    const QString property = command.value(QStringLiteral("property")).toString(QStringLiteral("model"));
    // A "model" that is a number or a JavaScript array gives nullptr here and ends in the failure
    // below.
    auto* model =
        qobject_cast<QAbstractItemModel*>(at->property(property.toUtf8().constData()).value<QObject*>());
    if (model == nullptr) {
        return failure(QStringLiteral("no item model in ") + property);
    }
    QStringList wanted;
    for (const QJsonValue& role : command.value(QStringLiteral("roles")).toArray()) {
        wanted.append(role.toString());
    }
    // The fields are named by the model's own role names. An asked role the model lacks is left
    // out of the rows without an error.
    const QHash<int, QByteArray> roles = model->roleNames();
    QJsonArray out;
    // Reads column 0 of the top level; children in a tree model are not visited.
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        QJsonObject fields;
        for (auto it = roles.cbegin(); it != roles.cend(); ++it) {
            const QString role = QString::fromLatin1(it.value());
            if (wanted.isEmpty() || wanted.contains(role)) {
                fields.insert(role, toJson(model->data(index, it.key())));
            }
        }
        out.append(fields);
    }
    return success({{QStringLiteral("rows"), out}});
}

// `buttons` is the state after the event, so a release passes none. Window and scene share their
// coordinates, hence the same point twice. sendEvent returns only after the handlers ran, which
// pressAt's timing relies on.
void TestDriver::sendMouse(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, at, _window->mapToGlobal(at), button, buttons, Qt::NoModifier);
    event.setTimestamp(static_cast<quint64>(_clock.elapsed()));
    QGuiApplication::sendEvent(_window.data(), &event);
}

QJsonObject TestDriver::click(const QJsonObject& command) {
    QString error;
    QQuickItem* item = shownItem(command, &error);
    if (item == nullptr) {
        return failure(error);
    }
    // Any value but "right", a missing one included, means the left button.
    const Qt::MouseButton button =
        command.value(QStringLiteral("button")).toString() == u"right" ? Qt::RightButton : Qt::LeftButton;
    return pressAt(item, shownRect(item).center(), button, command.value(QStringLiteral("name")).toString(),
                   command.value(QStringLiteral("watch")).toString());
}

QJsonObject TestDriver::pressAt(QQuickItem* item, QPointF at, Qt::MouseButton button, const QString& name,
                                const QString& watch) {
    // Taken before the press, because its handlers may move, hide or delete what lies there.
    const QJsonArray under = namesAt(_window->contentItem(), at);
    // A user would hit what lies over it (a row moving past, a scrim): no press then.
    const QQuickItem* hit = topmostAt(_window->contentItem(), at);
    // A hit inside the item or around it is accepted: for a label in a button, the button takes
    // the press. When nothing at the point takes a press, it is sent all the same, and "under"
    // comes back empty.
    if (hit != nullptr && hit != item && !item->isAncestorOf(hit) && !hit->isAncestorOf(item)) {
        QJsonObject covered = failure(QStringLiteral("covered: ") + name);
        covered.insert(QStringLiteral("covered"), true);
        covered.insert(QStringLiteral("under"), under);
        return covered;
    }
    // The lists around the item still moving at the press, for telling why a press did nothing.
    QJsonArray moving;
    for (const QQuickItem* above = item; above != nullptr; above = above->parentItem()) {
        if (above->inherits("QQuickFlickable") && above->property("moving").toBool()) {
            moving.append(
                QJsonObject{{QStringLiteral("name"), above->objectName()},
                            {QStringLiteral("velocity"), above->property("verticalVelocity").toDouble()}});
        }
    }
    // Brings the pointer over the item first, as a real mouse would. It is sent before the start
    // is taken, so its cost is not in the watched time.
    sendMouse(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
    // Disarmed before the reset and armed last, so the handler at the swap does not count into
    // half-reset figures. Name and start are no atomics and have to be set before the arming.
    // Without a `watch` the former click's result is still cleared.
    _watchArmed = false;
    _watchShownNs = -1;
    _watchSynced = false;
    _watchFrames = 0;
    _watchName = watch;
    _watchStartNs = _clock.nsecsElapsed();
    _watchArmed = !watch.isEmpty();
    // The handlers run inside these two calls and may delete the item, so `item` must not be used
    // from here on.
    sendMouse(QEvent::MouseButtonPress, at, button, button);
    sendMouse(QEvent::MouseButtonRelease, at, button, Qt::NoButton);
    _watchPressedNs = _clock.nsecsElapsed();
    return success({{QStringLiteral("under"), under}, {QStringLiteral("moving"), moving}});
}

void TestDriver::checkWatched() {
    // Once found, the item needs no second search while the flag waits for its swap.
    if (!_watchArmed || _watchSynced) {
        return;
    }
    QList<QQuickItem*> queue{_window->contentItem()};
    while (!queue.isEmpty()) {
        const QQuickItem* item = queue.takeFirst();
        // Being in the tree is not enough: an item created but still hidden or empty does not end
        // the watch.
        if (item->objectName() == _watchName && !shownRect(item).isEmpty()) {
            _watchSynced = true;
            return;
        }
        // Hidden subtrees are skipped, which also keeps the search short, as it holds up both
        // threads at each frame while armed.
        if (item->isVisible()) {
            queue.append(item->childItems());
        }
    }
}

QJsonObject TestDriver::clickLink(const QJsonObject& command) {
    QString error;
    QQuickItem* item = shownItem(command, &error);
    if (item == nullptr) {
        return failure(error);
    }
    const QString name = command.value(QStringLiteral("name")).toString();
    const QString part = command.value(QStringLiteral("href")).toString();
    // The signature is the normalized one, where qreal reads as double. Checking it first tells an
    // item without links from one where the asked link is missing.
    if (item->metaObject()->indexOfMethod("linkAt(double,double)") < 0) {
        return failure(QStringLiteral("no text with links: ") + name);
    }
    // Where a user sees the link: the first point of the visible part, in
    // rows of 4 px, whose link contains the asked part.
    const QRectF visible = item->mapRectFromScene(shownRect(item));
    constexpr qreal kStep = 4;
    // Starts half a step in, to test the middle of each cell: a visible part from 0 to 10 is
    // probed at 2 and 6.
    for (qreal y = visible.top() + kStep / 2; y < visible.bottom(); y += kStep) {
        for (qreal x = visible.left() + kStep / 2; x < visible.right(); x += kStep) {
            QString href;
            QMetaObject::invokeMethod(item, "linkAt", Q_RETURN_ARG(QString, href), Q_ARG(qreal, x),
                                      Q_ARG(qreal, y));
            // An empty "href" matches the first link met.
            if (!href.isEmpty() && href.contains(part)) {
                // Presses the very point where the link was found, as the item's centre may lie
                // beside it. The answer names the full address even when the press was refused as
                // covered.
                QJsonObject pressed = pressAt(item, item->mapToScene(QPointF(x, y)), Qt::LeftButton, name);
                pressed.insert(QStringLiteral("href"), href);
                return pressed;
            }
        }
    }
    return failure(QStringLiteral("no link with \"") + part + QStringLiteral("\" in ") + name);
}

QJsonObject TestDriver::hover(const QJsonObject& command) {
    QString error;
    QQuickItem* item = shownItem(command, &error);
    if (item == nullptr) {
        return failure(error);
    }
    // Unlike a click, this does not check for something lying over the item.
    sendMouse(QEvent::MouseMove, shownRect(item).center(), Qt::NoButton, Qt::NoButton);
    return success();
}

QJsonObject TestDriver::wheel(const QJsonObject& command) {
    QString error;
    QQuickItem* item = shownItem(command, &error);
    if (item == nullptr) {
        return failure(error);
    }
    const QPointF at = shownRect(item).center();
    // One notch is 120; a positive delta scrolls towards the top.
    const int delta = command.value(QStringLiteral("delta")).toInt(-120);
    // Only the angle is filled and no scroll phase given, as a wheel with notches reports it. A
    // delta of -360 stands for three notches down in one event.
    QWheelEvent event(at, _window->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // A flickable takes the wheel's speed from the time since the wheel before and drops
    // a wheel that says no time passed: without a time only the first notch ever scrolled.
    event.setTimestamp(static_cast<quint64>(_clock.elapsed()));
    QGuiApplication::sendEvent(_window.data(), &event);
    return success();
}

QJsonObject TestDriver::type(const QJsonObject& command) {
    // The text goes straight to the focused item, so a field has to be focused by a click or key
    // before. No key events arise, so key handlers do not see this text.
    QQuickItem* focused = _window->activeFocusItem();
    if (focused == nullptr) {
        return failure(QStringLiteral("nothing has the keyboard focus"));
    }
    // As an input method commits text: whole, whatever its script.
    QInputMethodEvent event;
    event.setCommitString(command.value(QStringLiteral("text")).toString());
    QGuiApplication::sendEvent(focused, &event);
    return success({{QStringLiteral("focus"), focused->objectName()}});
}

QJsonObject TestDriver::key(const QJsonObject& command) {
    const QKeySequence sequence = QKeySequence::fromString(command.value(QStringLiteral("key")).toString());
    if (sequence.isEmpty()) {
        return failure(QStringLiteral("no such key"));
    }
    // Only the first combination is sent: "Ctrl+K, Ctrl+S" presses Ctrl+K alone.
    const QKeyCombination combination = sequence[0];
    const QString text = keyText(combination.key(), combination.keyboardModifiers());
    QKeyEvent press(QEvent::KeyPress, combination.key(), combination.keyboardModifiers(), text);
    QGuiApplication::sendEvent(_window.data(), &press);
    QKeyEvent release(QEvent::KeyRelease, combination.key(), combination.keyboardModifiers(), text);
    QGuiApplication::sendEvent(_window.data(), &release);
    // Read after both events, so that the answer to a Tab names the item the focus moved to.
    const QQuickItem* focused = _window->activeFocusItem();
    return success({{QStringLiteral("accepted"), press.isAccepted()},
                    {QStringLiteral("focus"), focused != nullptr ? focused->objectName() : QString()}});
}

QJsonObject TestDriver::drop(const QJsonObject& command) {
    QString error;
    QQuickItem* item = shownItem(command, &error);
    if (item == nullptr) {
        return failure(error);
    }
    // The events only point to the data, which may live on the stack because all three are handled
    // before this method returns.
    QMimeData data;
    QList<QUrl> urls;
    for (const QJsonValue& file : command.value(QStringLiteral("files")).toArray()) {
        urls.append(QUrl::fromLocalFile(file.toString()));
    }
    data.setUrls(urls);
    // As a file manager's drag arrives: it enters, moves over the target, drops.
    const QPoint at = shownRect(item).center().toPoint();
    // The enter and the move let the drop areas under the point take up the drag; a drop without
    // them would find no target that accepted it.
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
    QGuiApplication::sendEvent(_window.data(), &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
    QGuiApplication::sendEvent(_window.data(), &move);
    QDropEvent dropped(at, Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
    QGuiApplication::sendEvent(_window.data(), &dropped);
    // Tells whether the drop itself was accepted, not the enter or the move.
    return success({{QStringLiteral("accepted"), dropped.isAccepted()}});
}

QJsonObject TestDriver::answerSaveDialog(const QJsonObject& command) {
    const QString path = command.value(QStringLiteral("path")).toString();
    if (path.isEmpty()) {
        return failure(QStringLiteral("no path"));
    }
    // The page's file dialog is open while its prompt waits: the prompt takes
    // the path, the dialog closes (its cancel then finds nothing to answer).
    // Found by class name, so the driver needs no page's header.
    QList<QObject*> prompts;
    QObject* dialog = nullptr;
    const auto take = [&](QObject* object) {
        // Both classes are matched by their names as text, the first with its namespace. A rename
        // there does not break the build, it only makes this command report that no dialog is
        // open.
        if (object->inherits("corvena::ui::AttachmentSaveDialog")) {
            prompts << object;
        } else if (object->inherits("QQuickFileDialog") && object->property("visible").toBool()) {
            // Closed dialogs are passed over, and of several open ones the last found is taken.
            dialog = object;
        }
    };
    // As the pages hang together: items, their plain objects, and what loaders made.
    QList<QQuickItem*> queue{_window->contentItem()};
    while (!queue.isEmpty()) {
        QQuickItem* item = queue.takeFirst();
        for (QObject* child : item->children()) {
            if (qobject_cast<QQuickItem*>(child) == nullptr) {
                take(child);
            }
        }
        // What a loader made is not among its child items when it is no item itself, so it is read
        // from the loader's "item" property. On items without such a property this gives nullptr.
        if (auto* loaded = item->property("item").value<QObject*>();
            loaded != nullptr && qobject_cast<QQuickItem*>(loaded) == nullptr) {
            take(loaded);
        }
        queue.append(item->childItems());
    }
    // Both are needed, and the counts in the message tell which of them was missing.
    if (dialog == nullptr || prompts.isEmpty()) {
        return failure(QStringLiteral("no save dialog is open (%1 prompts, %2)")
                           .arg(prompts.size())
                           .arg(dialog != nullptr));
    }
    // Each prompt found gets the same path, and before the dialog closes, so that its cancel does
    // not reach a prompt still waiting.
    for (QObject* prompt : prompts) {
        QMetaObject::invokeMethod(prompt, "accept", Q_ARG(QString, path));
    }
    QMetaObject::invokeMethod(dialog, "close");
    return success();
}

QJsonObject TestDriver::grab(const QJsonObject& command) {
    const QString path = command.value(QStringLiteral("path")).toString();
    // The picture's format follows from the path's suffix, ".png" for instance. An empty path, an
    // unknown suffix or a missing folder makes save return false.
    if (!_window->grabWindow().save(path)) {
        return failure(QStringLiteral("cannot save the window's picture to ") + path);
    }
    return success();
}

}  // namespace corvena::ui
