#pragma once

#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <memory>

#include "host/desktop_notifications.h"

namespace corvena::host {

// The program's icon in every size the desktop asks for, drawn rather than
// loaded so it needs no image plug-in.
QIcon programIcon();

// The real notification-area icon, tip "Corvena", with the menu "显示 Corvena"
// and "退出 Corvena".
class QtTrayIcon final : public QObject, public TrayIcon {
    Q_OBJECT

public:
    // Names by which the menu and its items can be found.
    static constexpr const char* kMenuName = "corvena-tray-menu";
    static constexpr const char* kShowItemName = "show";
    static constexpr const char* kQuitItemName = "quit";

    explicit QtTrayIcon(const QIcon& icon);
    ~QtTrayIcon() override;

    void setEvents(Events events) override;
    bool isAdded() const override;
    bool add() override;
    void showMessage(const QString& title, const QString& body, int timeoutMs) override;

private:
    Events _events;
    std::unique_ptr<QMenu> _menu;
    std::unique_ptr<QSystemTrayIcon> _icon;
};

}  // namespace corvena::host
