#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QRect>
#include <QString>

class QStyle;
class QWidget;

namespace korvex {

// What the three windows share in their looks: positions given in twips,
// the grey of the forms, the font by its Japanese name, the pictures.

constexpr int kTwipsPerPixel = 15;

constexpr int twipsToPixels(int twips) {
    return (twips + kTwipsPerPixel / 2) / kTwipsPerPixel;
}

// Left, top, width, height in twips, as the layout tables give them.
inline QRect twipsRect(int left, int top, int width, int height) {
    return QRect(twipsToPixels(left), twipsToPixels(top), twipsToPixels(width),
                 twipsToPixels(height));
}

inline QColor formBackground() {
    return QColor(224, 224, 224);
}

// A window of the program: its name, title, the program icon, the forms'
// font and its background colour, painted.
void applyFormLook(QWidget* window, const QString& name, const QString& title,
                   const QColor& background);

// "ＭＳ Ｐゴシック", asked for by name; where it is missing, IPAPGothic stands in.
QString pGothicFamily();

// The forms' own font: "ＭＳ Ｐゴシック" 9 pt.
QFont formFont();

// The substitution for the Japanese font name; idempotent.
void installFontSubstitutes();

// A style for check boxes smaller than the style's own indicator (the
// alarm switches are 13 px, Fusion draws 14): the indicator takes the box's
// size and is drawn whole. Owned by `owner`.
QStyle* fittedCheckBoxStyle(QObject* owner);

// The pictures carried in the resources.
QIcon programIcon();
QIcon logoPicture();
constexpr int kLogoWidth = 96;
constexpr int kLogoHeight = 93;

}  // namespace korvex
