// A window for views that the app shows in its floating panel: a page of
// chats behind, the real panel layer over it and the toast host on top, as
// the root view stacks them; with "titleBarHeight" set, all of them below
// the window's own title bar ("scene-title-bar").
#pragma once

#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>
#include <stdexcept>

namespace corvena::testing {

class PanelScene {
public:
    // The scene's file; load it with the host as "panels" and the toasts as "notices".
    QUrl url() {
        QFile file(_folder.filePath(QStringLiteral("PanelScene.qml")));
        if (!file.open(QIODevice::WriteOnly) || file.write(kScene) < 0) {
            throw std::runtime_error("cannot write the panel scene");
        }
        return QUrl::fromLocalFile(file.fileName());
    }

private:
    static constexpr const char* kScene = R"(
import QtQuick
import QtQuick.Layouts
import Corvena.Ui

Rectangle {
    id: scene
    required property FloatingActionPanelHost panels
    required property AppNotice notices
    property real titleBarHeight: 0
    color: Theme.background

    Rectangle {
        objectName: "scene-title-bar"
        visible: height > 0
        width: parent.width
        height: scene.titleBarHeight
        color: Theme.titleBar
    }

    Item {
        anchors.fill: parent
        anchors.topMargin: scene.titleBarHeight

        Item {
            id: page
            anchors.fill: parent
            ColumnLayout {
                x: 24
                y: 24
                width: parent.width - 48
                spacing: 6
                Text {
                    text: "消息"
                    font: Theme.headlineSmall.font
                    color: Theme.text
                }
                Repeater {
                    model: ["林夏", "产品讨论组", "周末徒步", "陈一鸣", "设计评审", "胶片交换群"]
                    ListRow {
                        required property string modelData
                        required property int index
                        Layout.fillWidth: true
                        title: modelData
                        subtitle: ["明天见！", "[图片]", "集合时间改到八点", "好的，收到", "第三版已上传", "周六见"][index]
                        leading: Component {
                            Avatar {
                                size: 44
                                initial: modelData.charAt(0)
                            }
                        }
                    }
                }
            }
        }
        FloatingActionPanelLayer {
            host: scene.panels
            backdrop: page
        }
        ToastHost {
            notices: scene.notices
        }
    }
}
)";

    QTemporaryDir _folder;
};

}  // namespace corvena::testing
