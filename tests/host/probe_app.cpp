// A stand-in application module for driving the real host program from a
// test: it reads commands from standard input and prints each answer as
// one line on standard output.
//
//   call <channel> <method>  ->  reply <method> <answer>
//   tray <item>              ->  tray <item> done | tray <item> missing
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSocketNotifier>
#include <cstdio>
#include <map>
#include <memory>

#include "channel_harness.h"
#include "embedding/app_entry.h"
#include "embedding/method_channel.h"

namespace {

using namespace corvena::embedding;

// Flushed at once because standard output to a pipe is buffered in blocks; a test waiting for the
// answer would otherwise not see it.
void say(const QByteArray& line) {
    std::fputs((line + '\n').constData(), stdout);
    std::fflush(stdout);
}

class ProbeApp final : public AppInstance {
public:
    // Keeps a reference to the messenger, which must outlive this object. The ready line is
    // printed once the input is connected and tells the test that commands will be heard.
    explicit ProbeApp(BinaryMessenger& messenger)
        : _messenger(messenger), _input(STDIN_FILENO, QSocketNotifier::Read) {
        QObject::connect(&_input, &QSocketNotifier::activated, [this] { readInput(); });
        say("probe ready");
    }

private:
    void readInput() {
        char buffer[512];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // End of input or a read error. A closed pipe stays readable, so without disabling the
        // notifier it would fire again and again.
        if (got <= 0) {
            _input.setEnabled(false);
            return;
        }
        _pending.append(buffer, got);
        qsizetype end = 0;
        // One read may bring part of a line or several lines. After "tray a\ntr" the first command
        // runs and "tr" waits in _pending for the rest.
        while ((end = _pending.indexOf('\n')) >= 0) {
            const QByteArray line = _pending.left(end).trimmed();
            // Removed before the command runs, so a command that enters an event loop cannot find
            // the same line again.
            _pending.remove(0, end + 1);
            // Splits at each single space: a doubled space gives an empty extra word, and the
            // command is then unknown.
            run(line.split(' '));
        }
    }

    void run(const QList<QByteArray>& words) {
        if (words.size() == 3 && words[0] == "call") {
            const std::string method = words[2].toStdString();
            // The answer may come after run() has returned, so the method name is captured by
            // value. It is repeated in the output so the test can match replies to calls.
            channel(words[1].toStdString()).invokeMethod(method, {}, [method](const MethodReply& reply) {
                say(QByteArray("reply ") + method.c_str() + ' ' +
                    corvena::testing::describeReply(reply).c_str());
            });
        } else if (words.size() == 2 && words[0] == "tray") {
            say("tray " + words[1] + (chooseTrayItem(words[1]) ? " done" : " missing"));
        } else {
            say("unknown command");
        }
    }

    // Makes a channel on first use and keeps it, so repeated calls to one name share one channel.
    MethodChannel& channel(const std::string& name) {
        auto& slot = _channels[name];
        if (!slot) {
            slot = std::make_unique<MethodChannel>(_messenger, name);
        }
        return *slot;
    }

    // Chooses an item of the tray icon's menu as a click would.
    static bool chooseTrayItem(const QByteArray& item) {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* menu = qobject_cast<QMenu*>(widget);
            if (menu == nullptr || menu->objectName() != QLatin1String("corvena-tray-menu")) {
                continue;
            }
            for (QAction* action : menu->actions()) {
                // Matched by object name rather than by the visible text, which leaves the command
                // independent of the menu's wording.
                if (action->objectName() == QLatin1String(item)) {
                    action->trigger();
                    return true;
                }
            }
        }
        return false;
    }

    BinaryMessenger& _messenger;
    QSocketNotifier _input;
    QByteArray _pending;
    std::map<std::string, std::unique_ptr<MethodChannel>> _channels;
};

}  // namespace

// C linkage and default visibility keep the symbol findable by its plain name when the module is
// loaded at run time. The null test comes first because the others read through `launch`. Null
// means refusal; otherwise the new object passes to the caller, as nothing here keeps it.
extern "C" __attribute__((visibility("default"))) AppInstance* corvena_app_create(const AppLaunch* launch) {
    if (launch == nullptr || launch->interfaceVersion != kAppInterfaceVersion ||
        launch->messenger == nullptr) {
        return nullptr;
    }
    return new ProbeApp(*launch->messenger);
}
