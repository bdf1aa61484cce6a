#include "ui/caption_fit.h"

#include <QFontMetricsF>
#include <QLabel>
#include <cmath>

namespace korvex {

namespace {

// Below this a caption is no longer pleasant to read; it is left cut.
constexpr int kNarrowestStretch = 80;

double captionWidth(const QLabel* label, const QFont& font) {
    return QFontMetricsF(font, label).horizontalAdvance(label->text());
}

void condenseToFit(QLabel* label) {
    if (label->text().isEmpty() || label->textFormat() != Qt::PlainText) return;
    const int room = label->contentsRect().width() - 2 * label->margin() - qMax(0, label->indent());
    QFont font = label->font();
    const double needed = captionWidth(label, font);
    if (needed <= room) return;
    // The advance shrinks with the stretch nearly in proportion; hinting may
    // leave it a little wider, hence the steps down from the estimate.
    for (int stretch = static_cast<int>(std::floor(100.0 * room / needed));
         stretch >= kNarrowestStretch; --stretch) {
        font.setStretch(stretch);
        if (captionWidth(label, font) <= room) {
            label->setFont(font);
            return;
        }
    }
}

}  // namespace

void condenseCaptionsToFit(QWidget* window) {
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (label->window() == window) condenseToFit(label);
    }
}

}  // namespace korvex
