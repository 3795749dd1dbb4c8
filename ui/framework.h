// Small pieces that give Qt widgets the behaviour the wizard's forms rely on.
#pragma once

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QTreeWidget>

#include <cstdint>

#include "ui/core/wizard_view.h"

// Colours are stored as 24-bit values with blue in the high byte and red in
// the low byte.
QColor colour_from_bgr(uint32_t value);

// A font given by face and pixel height (a negative height in the form
// description means pixels).
QFont form_font(const char* face, int pixel_height, bool bold = false);

// A thin decorative bar.
QFrame* make_bar(QWidget* parent, int x, int y, int width, int height);

// Fills a widget's background with a colour.
void paint_background(QWidget* widget, uint32_t bgr);

// Lets the application handle its pending events, so that changes are drawn
// and input is taken in the middle of a long step.
void process_messages();

// A report-style list: whole rows, grid lines, a click on empty space removes
// the selection, and a double click anywhere is reported. With no row focused,
// a key goes to the row it names (End to the last), never to the first by
// default; Enter on a row is reported as a double click; the first column, a path, is cut at its start so that its end (the
// file or device name) shows.
class kr_list_view : public QTreeWidget {
    Q_OBJECT
public:
    explicit kr_list_view(QWidget* parent);

signals:
    void double_clicked();

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                 const QModelIndex& index) const override;
};
