#pragma once

#include <QPointer>
#include <QWindow>

#include "host/window_channel.h"

class QFileDialog;

namespace corvena::host {

// The toolkit's save dialog over the main window. One dialog at a time: a
// second request while one is open fails rather than stacking dialogs.
class QtSaveDialog final : public SaveDialog {
public:
    explicit QtSaveDialog(QWindow* owner);
    ~QtSaveDialog() override;

    void ask(const QString& suggestedName, const QString& defaultSuffix,
             std::function<void(SaveDialogOutcome)> done) override;

private:
    QPointer<QWindow> _owner;
    QPointer<QFileDialog> _open;
};

}  // namespace corvena::host
