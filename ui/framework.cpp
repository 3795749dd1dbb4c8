/*
 * Supplies the Qt helpers the wizard's forms are built from: colours, fonts, painted bars and a
 * report list view. The list view overrides key, mouse, focus and painting hooks so that no row
 * becomes current unless the user picks one, Enter and double clicks both come out as
 * double_clicked, and rows get grid lines.
 */
#include "ui/framework.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

// For bar_colour 0x81C0A0 this gives red 0xA0, green 0xC0 and blue 0x81; bits above the low 24 are
// ignored.
QColor colour_from_bgr(uint32_t value) {
    return QColor(static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                  static_cast<int>((value >> 16) & 0xFF));
}

QFont form_font(const char* face, int pixel_height, bool bold) {
    QFont font{QString::fromLatin1(face)};
    font.setPixelSize(pixel_height);
    font.setBold(bold);
    return font;
}

void paint_background(QWidget* widget, uint32_t bgr) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour_from_bgr(bgr));
    widget->setPalette(palette);
    // A palette colour alone does not fill a plain child widget; autofill makes the Window colour
    // be painted behind it.
    widget->setAutoFillBackground(true);
}

QFrame* make_bar(QWidget* parent, int x, int y, int width, int height) {
    auto* bar = new QFrame(parent);
    bar->setGeometry(x, y, width, height);
    bar->setFrameShape(QFrame::NoFrame);
    paint_background(bar, bar_colour);
    return bar;
}

namespace {

// Cuts the first column's text at its start.
class start_eliding_delegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.column() == 0) {
            option->textElideMode = Qt::ElideLeft;
        }
    }
};

}  // namespace

void process_messages() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Single whole-row selection with no editing or expanding; the header keeps its columns in place
// without stretching the last one, and the view owns the delegate that cuts column 0 from the
// left.
kr_list_view::kr_list_view(QWidget* parent) : QTreeWidget(parent) {
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
    setItemDelegate(new start_eliding_delegate(this));
}

QModelIndex kr_list_view::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    const int rows = topLevelItemCount();
    // With a current row, or with no rows to enter, the base class's movement applies unchanged.
    if (currentIndex().isValid() || rows == 0) {
        return QTreeWidget::moveCursor(action, modifiers);
    }
    // Nothing is focused yet: down-going keys enter the list at its top,
    // up-going ones at its bottom; sideways keys choose nothing.
    switch (action) {
        case MoveHome:
        case MoveDown:
        case MoveNext:
        // Page Up is grouped here with the keys that enter at the top, and Page Down with those
        // that enter at the bottom.
        case MovePageUp: return indexFromItem(topLevelItem(0));
        case MoveEnd:
        case MoveUp:
        case MovePrevious:
        case MovePageDown: return indexFromItem(topLevelItem(rows - 1));
        case MoveLeft:
        case MoveRight: return QModelIndex();
    }
    return QModelIndex();
}

void kr_list_view::keyPressEvent(QKeyEvent* event) {
    // Keypad Enter carries the keypad modifier, so it fails this test and reaches the base
    // handler. The key is accepted even with no current row, so it never passes on to the window.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier) {
        if (currentIndex().isValid()) {
            emit double_clicked();
        }
        event->accept();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

void kr_list_view::mousePressEvent(QMouseEvent* event) {
    // A press outside every row clears both the selection and the current row and is not passed
    // on, so it starts no selection.
    if (!indexAt(event->position().toPoint()).isValid()) {
        clearSelection();
        setCurrentItem(nullptr);
        return;
    }
    QTreeWidget::mousePressEvent(event);
}

void kr_list_view::mouseDoubleClickEvent(QMouseEvent* event) {
    // Emitted after the base handling even when the double click lands on empty space, where the
    // press before it has already cleared the current row.
    QTreeWidget::mouseDoubleClickEvent(event);
    emit double_clicked();
}

void kr_list_view::focusInEvent(QFocusEvent* event) {
    // Taking the focus does not make the first row the focused one; only the
    // user's click or key does.
    const bool had_current = currentIndex().isValid();
    QTreeWidget::focusInEvent(event);
    if (!had_current && currentIndex().isValid()) {
        // NoUpdate puts only the current index back to none and leaves the selection as it was.
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
}

void kr_list_view::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
    QTreeWidget::drawRow(painter, option, index);
    // Grid lines: one under the row and one after each column.
    painter->save();
    painter->setPen(QColor(0xD8, 0xD8, 0xD8));
    const QRect row = option.rect;
    painter->drawLine(row.left(), row.bottom(), row.right(), row.bottom());
    // Starts at the negative scroll offset so the lines follow a horizontally scrolled header;
    // logicalIndex walks the sections in visual order, and each line sits on the last pixel of its
    // column.
    int x = -header()->offset();
    for (int column = 0; column < header()->count(); ++column) {
        x += header()->sectionSize(header()->logicalIndex(column));
        painter->drawLine(x - 1, row.top(), x - 1, row.bottom());
    }
    painter->restore();
}
