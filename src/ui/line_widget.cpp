#include "ui/line_widget.h"

#include <QPainter>

#include "ui/window_look.h"

namespace korvex {

LineWidget::LineWidget(QWidget* parent, const QString& name, const QColor& color, int x1, int y1,
                       int x2, int y2, int widthPx)
    : QWidget(parent), m_color(color) {
    setObjectName(name);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    const int left = twipsToPixels(qMin(x1, x2));
    const int top = twipsToPixels(qMin(y1, y2));
    const int right = twipsToPixels(qMax(x1, x2));
    const int bottom = twipsToPixels(qMax(y1, y2));
    // The width grows across the line, centred on it as the form draws it.
    const int before = (widthPx - 1) / 2;
    if (top == bottom) {
        setGeometry(left, top - before, right - left + 1, widthPx);
    } else {
        setGeometry(left - before, top, widthPx, bottom - top + 1);
    }
}

void LineWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), m_color);
}

}  // namespace korvex
