// Builds the three windows, shows them on the current screen and prints, as
// one JSON array, every named control with its place in device pixels and,
// for a caption, the width its text needs beside the width it has. The
// high-DPI test runs it once per scale factor and compares the two.
#include <QApplication>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <cstdio>

#include "support/fake_controls.h"
#include "support/fake_registry.h"
#include "support/fake_secret_store.h"
#include "support/fake_services.h"
#include "support/virtual_loop.h"
#include "ui/main_window.h"
#include "ui/option_form_widget.h"
#include "ui/ver_form_window.h"
#include "ui/window_look.h"

using namespace korvex;

namespace {

// The width the caption needs and the width the control gives it, in the
// widget's own (logical) pixels; {-1, -1} for a control without a caption.
struct CaptionRoom {
    QString text;
    double needed = -1;
    double room = -1;
};

CaptionRoom captionOf(QWidget* w) {
    CaptionRoom c;
    const QFontMetricsF metrics(w->font(), w);
    if (auto* label = qobject_cast<QLabel*>(w)) {
        if (label->text().isEmpty()) return c;
        c.text = label->text();
        c.room = label->contentsRect().width() - 2 * label->margin() - qMax(0, label->indent());
    } else if (auto* button = qobject_cast<QPushButton*>(w)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        c.text = button->text();
        c.room =
            button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
    } else if (auto* list = qobject_cast<QComboBox*>(w)) {
        // The widest item: the list shows any of them in the same field.
        for (int i = 0; i < list->count(); ++i) {
            if (metrics.horizontalAdvance(list->itemText(i)) > metrics.horizontalAdvance(c.text))
                c.text = list->itemText(i);
        }
        QStyleOptionComboBox option;
        option.initFrom(list);
        option.editable = list->isEditable();
        option.currentText = c.text;
        c.room =
            list->style()
                ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, list)
                .width();
    } else {
        return c;
    }
    c.needed = metrics.horizontalAdvance(c.text);
    return c;
}

void addWindow(QJsonArray& out, const QString& window, QWidget* top) {
    const double ratio = top->devicePixelRatioF();
    auto add = [&](QWidget* w, const QString& name) {
        const QPoint at = w == top ? QPoint(0, 0) : w->mapTo(top, QPoint(0, 0));
        const CaptionRoom caption = captionOf(w);
        QJsonObject o;
        o["window"] = window;
        o["name"] = name;
        o["class"] = QString::fromLatin1(w->metaObject()->className());
        o["x"] = at.x() * ratio;
        o["y"] = at.y() * ratio;
        o["width"] = w->width() * ratio;
        o["height"] = w->height() * ratio;
        o["ratio"] = ratio;
        if (caption.needed >= 0) {
            o["text"] = caption.text;
            o["needed"] = caption.needed * ratio;
            o["room"] = caption.room * ratio;
        }
        out.append(o);
    };
    add(top, top->objectName());
    for (QWidget* w : top->findChildren<QWidget*>()) {
        // Only named controls and only those of this window: the settings
        // dialog is a child window of the main window.
        if (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_")) ||
            w->window() != top)
            continue;
        add(w, w->objectName());
    }
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    installFontSubstitutes();

    test::VirtualLoop loop;
    test::FakeWindow mainFake;
    test::FakeRegistry registry;
    test::FakeMessageBoxes boxes(loop);
    test::FakeSecretStore secrets;

    MainWindow main;
    main.show();
    VerFormWindow* ver = VerFormWindow::load(mainFake, QStringLiteral("0.32"));
    ver->show();
    QWidget* option = showOptionFormWidget(mainFake, registry, boxes, secrets);
    // Layouts (the menu bar's, the main window's) settle on the first events.
    QCoreApplication::processEvents();

    QJsonArray out;
    addWindow(out, QStringLiteral("main"), &main);
    addWindow(out, QStringLiteral("ver"), ver);
    addWindow(out, QStringLiteral("option"), option);
    std::fputs(QJsonDocument(out).toJson(QJsonDocument::Indented).constData(), stdout);
    delete option;
    delete ver;
    return 0;
}
