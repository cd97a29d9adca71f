/*
 * Declares the object that the comparison view binds to: the view writes its width and text size,
 * and reads back a layout and two models. The inputs and the derived values share one change
 * signal, so a single recomputation updates all those bindings together.
 */
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>

#include "core/payments/membership_comparison.h"
#include "ui/membership/map_rows_model.h"

namespace corvena::ui {

// The controller of MembershipComparisonPage.qml ("会员等级对比"): the paid tiers side by
// side in eleven rows; the layout follows the content width and says whether the table
// fits or scrolls sideways.
class MembershipComparisonState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal contentWidth READ contentWidth WRITE setContentWidth NOTIFY layoutChanged)
    Q_PROPERTY(bool largeText READ largeText WRITE setLargeText NOTIFY layoutChanged)
    Q_PROPERTY(bool compact READ compact NOTIFY layoutChanged)
    Q_PROPERTY(bool scrolls READ scrolls NOTIFY layoutChanged)
    Q_PROPERTY(qreal labelWidth READ labelWidth NOTIFY layoutChanged)
    Q_PROPERTY(qreal columnWidth READ columnWidth NOTIFY layoutChanged)
    Q_PROPERTY(qreal tableWidth READ tableWidth NOTIFY layoutChanged)
    Q_PROPERTY(QString guideText READ guideText NOTIFY layoutChanged)
    Q_PROPERTY(QString guideIcon READ guideIcon NOTIFY layoutChanged)
    Q_PROPERTY(int paidCount READ paidCount CONSTANT)
    Q_PROPERTY(QObject* tiers READ tiers CONSTANT)
    Q_PROPERTY(QObject* rows READ rows CONSTANT)

public:
    // QML needs a constructor without tiers to create the element itself; the table then has no
    // paid columns.
    explicit MembershipComparisonState(QObject* parent = nullptr);
    explicit MembershipComparisonState(const payments::Json& tiers, QObject* parent = nullptr);

    qreal contentWidth() const { return _width; }
    void setContentWidth(qreal width);
    bool largeText() const { return _largeText; }
    void setLargeText(bool large);
    bool compact() const { return _layout.compact; }
    bool scrolls() const { return _layout.scrolls; }
    qreal labelWidth() const { return _layout.labelWidth; }
    qreal columnWidth() const { return _layout.columnWidth; }
    qreal tableWidth() const { return _layout.tableWidth; }
    QString guideText() const;
    QString guideIcon() const;
    int paidCount() const { return int(_paid.size()); }
    // The models are members, so these pointers last as long as this object, and the properties
    // can be constant because the models are never replaced.
    MapRowsModel* tiers() { return &_tiers; }
    MapRowsModel* rows() { return &_rows; }

    // The back button: the opener closes the page.
    Q_INVOKABLE void leave() { emit closeRequested(); }

signals:
    void layoutChanged();
    void closeRequested();

private:
    // Must run after a change of width or text size, since the getters return the stored layout
    // and compute nothing.
    void relayout();

    // Declared first because the constructor fills it before the models and then reads it to build
    // their rows.
    std::vector<payments::Json> _paid;
    MapRowsModel _tiers;
    MapRowsModel _rows;
    qreal _width = 0;
    bool _largeText = false;
    payments::ComparisonLayout _layout;
};

}  // namespace corvena::ui
