#include "ui/window_look.h"

#include <QProxyStyle>
#include <QWidget>

static void initKorvexResources() {
    Q_INIT_RESOURCE(korvex);
}

namespace korvex {

namespace {

void ensureResources() {
    // The resources live in a static library: nothing pulls them in unless asked.
    static const bool done = [] {
        initKorvexResources();
        return true;
    }();
    Q_UNUSED(done);
}

class FittedIndicatorStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        const int size = QProxyStyle::pixelMetric(metric, option, widget);
        if (!widget) return size;
        if (metric == PM_IndicatorWidth) return qMin(size, widget->width());
        if (metric == PM_IndicatorHeight) return qMin(size, widget->height());
        return size;
    }
};

}  // namespace

void applyFormLook(QWidget* window, const QString& name, const QString& title,
                   const QColor& background) {
    window->setObjectName(name);
    window->setWindowTitle(title);
    window->setWindowIcon(programIcon());
    window->setFont(formFont());
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, background);
    window->setPalette(palette);
    window->setAutoFillBackground(true);
}

QStyle* fittedCheckBoxStyle(QObject* owner) {
    auto* style = new FittedIndicatorStyle;
    style->setParent(owner);
    return style;
}

QString pGothicFamily() {
    return QStringLiteral("ＭＳ Ｐゴシック");
}

void installFontSubstitutes() {
    static const bool done = [] {
        QFont::insertSubstitution(pGothicFamily(), QStringLiteral("IPAPGothic"));
        return true;
    }();
    Q_UNUSED(done);
}

QFont formFont() {
    installFontSubstitutes();
    QFont font(pGothicFamily());
    font.setPointSizeF(9.0);
    return font;
}

QIcon programIcon() {
    ensureResources();
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64})
        icon.addFile(QStringLiteral(":/korvex/icon_%1.png").arg(size), QSize(size, size));
    return icon;
}

QIcon logoPicture() {
    ensureResources();
    QIcon logo;
    logo.addFile(QStringLiteral(":/korvex/logo.png"), QSize(kLogoWidth, kLogoHeight));
    logo.addFile(QStringLiteral(":/korvex/logo@2x.png"), QSize(kLogoWidth * 2, kLogoHeight * 2));
    return logo;
}

}  // namespace korvex
