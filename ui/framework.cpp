#include "ui/framework.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>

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
    widget->setAutoFillBackground(true);
}

QFrame* make_bar(QWidget* parent, int x, int y, int width, int height) {
    auto* bar = new QFrame(parent);
    bar->setGeometry(x, y, width, height);
    bar->setFrameShape(QFrame::NoFrame);
    paint_background(bar, bar_colour);
    return bar;
}

void process_messages() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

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
}

void kr_list_view::mousePressEvent(QMouseEvent* event) {
    if (!indexAt(event->position().toPoint()).isValid()) {
        clearSelection();
        setCurrentItem(nullptr);
        return;
    }
    QTreeWidget::mousePressEvent(event);
}

void kr_list_view::mouseDoubleClickEvent(QMouseEvent* event) {
    QTreeWidget::mouseDoubleClickEvent(event);
    emit double_clicked();
}

void kr_list_view::focusInEvent(QFocusEvent* event) {
    // Taking the focus does not make the first row the focused one; only the
    // user's click or key does.
    const bool had_current = currentIndex().isValid();
    QTreeWidget::focusInEvent(event);
    if (!had_current && currentIndex().isValid()) {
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
    int x = -header()->offset();
    for (int column = 0; column < header()->count(); ++column) {
        x += header()->sectionSize(header()->logicalIndex(column));
        painter->drawLine(x - 1, row.top(), x - 1, row.bottom());
    }
    painter->restore();
}
