#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <optional>

namespace corvena::ui {

// What a page state that loads, fails, tells and works shows beside its
// content: whether a load runs, the text of the last failed load, a passing
// notice and whether a write runs, all announced by one `changed`. A page
// state derives from it and sets the fields its own logic owns; the view
// binds the same four names on every such page.
class LoadingPageState : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString notice READ notice NOTIFY changed)

public:
    using QObject::QObject;

    bool loading() const { return _loading; }
    bool busy() const { return _busy; }
    QString error() const { return _error.value_or(QString()); }
    QString notice() const { return _notice; }

signals:
    void changed();

protected:
    // Sets the flag and tells the view.
    void setBusy(bool busy);

    bool _loading = false;
    bool _busy = false;
    std::optional<QString> _error;
    QString _notice;
};

}  // namespace corvena::ui
