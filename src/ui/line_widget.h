#pragma once

#include <QColor>
#include <QWidget>

namespace korvex {

// A straight line of the form, horizontal or vertical, drawn as a filled
// strip between its two end points (twips) in its colour and width (pixels).
class LineWidget : public QWidget {
public:
    LineWidget(QWidget* parent, const QString& name, const QColor& color, int x1, int y1, int x2,
               int y2, int widthPx);

    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
};

}  // namespace korvex
