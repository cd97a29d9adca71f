#pragma once

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <optional>
#include <vector>

#include "core/base/json_reader.h"
#include "core/model/attachment_draft.h"

namespace corvena::ui {

// The image editor page of one picture of a post draft: crop, quarter
// turns, paint strokes, blurred areas and text layers, exported as one JPEG.
// The picture is edited in memory; every position the view gives is a
// fraction (0..1) of the shown picture, which is the source turned by
// `rotation`. The page closes when `closeRequested` says so; `result()` then
// holds the new draft, or nothing when the user left without exporting.
class ImageEditorState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the page that edits a picture")
    Q_PROPERTY(bool preparing READ preparing NOTIFY stateChanged)
    Q_PROPERTY(bool exporting READ exporting NOTIFY stateChanged)
    Q_PROPERTY(QString tool READ tool WRITE setTool NOTIFY stateChanged)
    Q_PROPERTY(QImage picture READ picture NOTIFY pictureChanged)
    Q_PROPERTY(double pictureRatio READ pictureRatio NOTIFY pictureChanged)
    Q_PROPERTY(QRectF crop READ crop NOTIFY pictureChanged)
    Q_PROPERTY(int rotation READ rotation NOTIFY pictureChanged)
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY pictureChanged)
    Q_PROPERTY(bool edited READ edited NOTIFY pictureChanged)
    Q_PROPERTY(QColor paintColor READ paintColor WRITE setPaintColor NOTIFY stateChanged)
    Q_PROPERTY(QVariantList colors READ colors CONSTANT)
    Q_PROPERTY(QVariantList tools READ tools CONSTANT)
    Q_PROPERTY(QVariantList cropRatios READ cropRatios CONSTANT)
    Q_PROPERTY(bool flipped READ flipped NOTIFY pictureChanged)
    // The paint tool's mode ("free", "arrow", "rect", … "eraser") and its settings.
    Q_PROPERTY(QString paintMode READ paintMode WRITE setPaintMode NOTIFY stateChanged)
    Q_PROPERTY(QVariantList paintModes READ paintModes CONSTANT)
    // "end", "start" or "both": where an arrow has its head.
    Q_PROPERTY(QString arrowEnds READ arrowEnds WRITE setArrowEnds NOTIFY stateChanged)
    Q_PROPERTY(QVariantList arrowChoices READ arrowChoices CONSTANT)
    // 1 (thin) to 3 (thick).
    Q_PROPERTY(int strokeWeight READ strokeWeight WRITE setStrokeWeight NOTIFY stateChanged)
    Q_PROPERTY(bool shapeFilled READ shapeFilled WRITE setShapeFilled NOTIFY stateChanged)
    Q_PROPERTY(double paintOpacity READ paintOpacity WRITE setPaintOpacity NOTIFY stateChanged)

public:
    static constexpr qsizetype kProbeBytes = 409600;
    static constexpr int kMaxEdge = 2560;
    static constexpr qsizetype kMaxExportBytes = 10485760;
    static constexpr qint64 kMaxElapsedMs = 21600000;
    static constexpr const char* kResultName = "Corvena-image.jpg";
    static constexpr const char* kGifNotice = "GIF 保留原始动画，可直接发送或添加到贴纸";
    static constexpr const char* kEmptyExport = "图片导出失败，请重试；原图未改动";
    static constexpr const char* kTooLarge = "编辑后的图片超过10MB，请裁切或减少标注后重试；原图已保留";
    // The shown picture's longer edge: the view never needs the full pixels.
    static constexpr int kPreviewEdge = 1600;
    static constexpr int kMaxOutputEdge = 4096;
    static constexpr std::size_t kMaxHistory = 1000;

    struct TextSpec {
        QString text;
        QColor color = Qt::white;
        double fontSize = 28;
        bool outline = true;
    };

    explicit ImageEditorState(repository::AttachmentDraft draft, QObject* parent = nullptr);

    // The draft's bytes begin with a GIF header: such a draft is never edited.
    static bool isGif(const QByteArray& bytes);
    // The bytes the editor works on: files over kProbeBytes whose picture has
    // a side over kMaxEdge come back as a PNG scaled to kMaxEdge; anything
    // else, and any failure, gives the bytes unchanged.
    static QByteArray prepareBytes(const QByteArray& bytes);
    // The draft an export yields: JPEG bytes remembering the first original.
    static repository::AttachmentDraft resultDraft(const repository::AttachmentDraft& input,
                                                   QByteArray bytes);
    static json::Json timingRecord(bool success, qint64 elapsedMs, std::int64_t byteSize);

    // Called with the timing record of each export attempt; its errors are swallowed.
    void setTimingRecorder(std::function<void(const json::Json&)> record) { _timing = std::move(record); }
    // Reads the draft's picture; the page shows "正在打开编辑器…" until then.
    void prepare();

    bool preparing() const { return _preparing; }
    bool exporting() const { return _exporting; }
    const QString& tool() const { return _tool; }
    void setTool(const QString& tool);
    QImage picture() const { return _shown; }
    // Width / height of the shown picture (1 while there is none).
    double pictureRatio() const {
        return _shown.isNull() ? 1.0 : static_cast<double>(_shown.width()) / _shown.height();
    }
    QRectF crop() const { return _crop; }
    int rotation() const { return _quarterTurns * 90; }
    bool canUndo() const { return !_history.empty(); }
    bool edited() const;
    QColor paintColor() const { return _paintColor; }
    void setPaintColor(const QColor& color);
    QVariantList colors() const;
    QVariantList tools() const;
    QVariantList cropRatios() const;
    const std::optional<repository::AttachmentDraft>& result() const { return _result; }
    const repository::AttachmentDraft& draft() const { return _draft; }

    Q_INVOKABLE void rotate();
    // Mirrors the shown picture left to right.
    Q_INVOKABLE void flip();
    bool flipped() const { return _flipped; }
    QString paintMode() const { return _paintMode; }
    void setPaintMode(const QString& mode);
    QVariantList paintModes() const;
    QString arrowEnds() const { return _arrowEnds; }
    void setArrowEnds(const QString& ends);
    QVariantList arrowChoices() const;
    int strokeWeight() const { return _strokeWeight; }
    void setStrokeWeight(int weight);
    bool shapeFilled() const { return _shapeFilled; }
    void setShapeFilled(bool filled);
    double paintOpacity() const { return _paintOpacity; }
    void setPaintOpacity(double opacity);
    // "透明度": 100%, 60% and 30% in turn.
    Q_INVOKABLE void cycleOpacity();
    // The kept part, as fractions of the shown picture; kept inside it and at least 5% on a side.
    Q_INVOKABLE void setCrop(const QRectF& crop);
    // A centred crop of `ratio` (width / height) of the shown picture's pixels; 0 keeps all of it.
    Q_INVOKABLE void cropToRatio(double ratio);
    Q_INVOKABLE void beginStroke(const QPointF& at);
    Q_INVOKABLE void extendStroke(const QPointF& at);
    Q_INVOKABLE void endStroke();
    Q_INVOKABLE void addBlur(const QRectF& area);
    Q_INVOKABLE void addText(const QString& text, const QColor& color, double fontSize, bool outline);
    void addText(const TextSpec& spec, QPointF centre);
    Q_INVOKABLE void undo();
    // The edited picture at full size (crop, turns and layers applied).
    QImage render() const;
    // Renders and encodes the picture, then checks it (see complete()).
    Q_INVOKABLE void exportPicture();
    // An export's bytes: none or over kMaxExportBytes leaves a notice and the
    // page open; else the page closes with the new draft.
    void complete(const QByteArray& bytes, qint64 elapsedMs);
    // Leaves without a result; asks first (`discardConfirmRequested`) when something was changed.
    Q_INVOKABLE void close();
    Q_INVOKABLE void confirmDiscard();

signals:
    void stateChanged();
    void pictureChanged();
    void noticeRequested(const QString& text);
    void discardConfirmRequested();
    void closeRequested();

private:
    struct Stroke {
        std::vector<QPointF> points;  // source fractions
        QColor color;
        double width = 0;  // fraction of the source's longer edge
        // The paint mode it was drawn in: a free line, a shape between the
        // first and last point, a mosaic or blur box, or the eraser.
        QString mode = QStringLiteral("free");
        QString arrowEnds = QStringLiteral("end");
        bool filled = false;
    };
    struct Blur {
        QRectF area;  // source fractions
    };
    struct Text {
        TextSpec spec;
        QPointF centre;  // source fractions
    };
    struct Layer {
        std::optional<Stroke> stroke;
        std::optional<Blur> blur;
        std::optional<Text> text;
    };
    struct Snapshot {
        bool flipped;
        int quarterTurns;
        QRectF crop;
        std::size_t layers;
    };

    QPointF toSource(QPointF shown) const;
    QRectF toSource(const QRectF& shown) const;
    void paintLayers(QImage& target) const;
    QImage composed(const QImage& base) const;
    void refresh();
    void remember();
    void finish(std::optional<repository::AttachmentDraft> result);

    repository::AttachmentDraft _draft;
    std::function<void(const json::Json&)> _timing;
    QImage _source;
    QImage _previewSource;
    QImage _shown;
    bool _preparing = true;
    bool _exporting = false;
    bool _closing = false;
    QString _tool = QStringLiteral("crop");
    QColor _paintColor = QColor(QStringLiteral("#FF7BAC"));
    int _quarterTurns = 0;
    bool _flipped = false;
    QString _paintMode = QStringLiteral("free");
    QString _arrowEnds = QStringLiteral("end");
    int _strokeWeight = 2;
    bool _shapeFilled = false;
    double _paintOpacity = 1.0;
    QRectF _crop{0, 0, 1, 1};
    std::vector<Layer> _layers;
    std::optional<Stroke> _stroke;
    std::vector<Snapshot> _history;
    std::optional<repository::AttachmentDraft> _result;
};

}  // namespace corvena::ui
