/*
 * Supplies view tests with QML to load: a small writer that turns source text into files with
 * URLs, and two sources to feed it. The scene takes its notices, rate limits and panel host as
 * required properties, so a test passes them in when it loads the scene and afterwards drives the
 * layers through those same objects. Clicks that no layer holds back end up in the page's click
 * counter, which tells a test whether a layer let them through. The menu is loaded separately, as
 * the content of a floating panel; it needs its `panel` request set before a row is tapped,
 * because the tap closes that request with the row's name. `rows` cuts the menu short from the
 * end.
 */
#pragma once

#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>
#include <stdexcept>

namespace corvena::ui::kittest {

// QML files of the tests, written into a scratch folder.
class SceneFiles {
public:
    // Returns a URL because QML components are loaded by URL. `file` closes when the function
    // returns, which flushes the text before the caller can open it. A name used twice overwrites
    // the first file, so sources that are needed at the same time must have different names.
    QUrl write(const QString& name, const char* text) {
        QFile file(_folder.filePath(name));
        // A failed open skips the write, and a failed write returns -1. Both end in an exception,
        // so a test stops here and does not go on to load a missing or empty file.
        if (!file.open(QIODevice::WriteOnly) || file.write(text) < 0) {
            throw std::runtime_error("cannot write " + name.toStdString());
        }
        return QUrl::fromLocalFile(file.fileName());
    }

private:
    // Deletes the folder and the files in it on destruction, so the object has to live at least as
    // long as the views that load from its URLs. It also makes the class impossible to copy.
    QTemporaryDir _folder;
};

// The window's shared layers over a page of content, as the root view stacks
// them below a 38 px title bar; `backdrop-area` counts the clicks that reach
// the page.
inline const char* const kScene = R"(
import QtQuick
import QtQuick.Layouts
import Corvena.Ui

Rectangle {
    id: scene
    required property AppNotice notices
    required property RateLimitBoundary rateLimits
    required property FloatingActionPanelHost panels
    property int pageClicks: 0
    color: Theme.background

    Rectangle {
        id: titleBar
        width: parent.width
        height: 38
        color: Theme.titleBar
        Text {
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            text: "Corvena"
            font: Theme.windowTitle.font
            color: Theme.secondaryText
        }
    }

    Item {
        id: layers
        anchors.fill: parent
        anchors.topMargin: titleBar.height

        Item {
            id: page
            anchors.fill: parent
            // Above the rows, so that every click that reaches the page counts.
            MouseArea {
                objectName: "backdrop-area"
                anchors.fill: parent
                z: 1
                onClicked: scene.pageClicks++
            }
            ColumnLayout {
                x: 40
                y: 36
                width: Math.min(520, parent.width - 80)
                spacing: 10
                Text {
                    text: "消息"
                    font: Theme.headlineSmall.font
                    color: Theme.text
                }
                Repeater {
                    model: ["林夏", "产品讨论组", "周末徒步", "陈一鸣", "设计评审"]
                    ListRow {
                        required property string modelData
                        required property int index
                        Layout.fillWidth: true
                        title: modelData
                        subtitle: ["明天见！", "[图片]", "集合时间改到八点", "好的，收到", "第三版已上传"][index]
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
        RateLimitDialog {
            boundary: scene.rateLimits
        }
        ToastHost {
            notices: scene.notices
        }
    }
}
)";

// A message menu: one row of every glyph; "删除" is destructive and each
// group ends with a hairline. A row closes the panel with its glyph's name.
inline const char* const kMessageMenu = R"(
import QtQuick
import Corvena.Ui

Column {
    id: menu
    property FloatingPanelRequest panel
    property int rows: 11
    readonly property var entries: [
        ["回复", ActionGlyph.Reply, "reply", false],
        ["复制", ActionGlyph.Copy, "copy", false],
        ["转发", ActionGlyph.Forward, "forward", true],
        ["置顶", ActionGlyph.Pin, "pin", false],
        ["多选", ActionGlyph.Select, "select", false],
        ["添加到表情", ActionGlyph.Sticker, "sticker", false],
        ["转文字", ActionGlyph.Transcribe, "transcribe", false],
        ["保存视频", ActionGlyph.Save, "save", true],
        ["撤回", ActionGlyph.Recall, "recall", false],
        ["举报", ActionGlyph.Report, "report", false],
        ["删除", ActionGlyph.Delete, "delete", false]
    ]
    Repeater {
        model: Math.min(menu.rows, menu.entries.length)
        ContextActionRow {
            required property int index
            objectName: "action-" + menu.entries[index][2]
            width: menu.width
            label: menu.entries[index][0]
            glyph: menu.entries[index][1]
            divider: menu.entries[index][3]
            destructive: menu.entries[index][2] === "delete"
            onTap: menu.panel.close(menu.entries[index][2])
        }
    }
}
)";

}  // namespace corvena::ui::kittest
