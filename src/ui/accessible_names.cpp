#include "ui/accessible_names.h"

#include <QWidget>

namespace korvex {

void describeControlsByName(QWidget* window) {
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    widgets.prepend(window);
    for (QWidget* widget : std::as_const(widgets)) {
        const QString name = widget->objectName();
        // Qt's own parts of a control (a combo box's list, a scroll bar) are
        // "qt_..." or unnamed.
        if (name.isEmpty() || name.startsWith(QLatin1String("qt_"))) continue;
        if (widget->accessibleDescription().isEmpty()) widget->setAccessibleDescription(name);
    }
}

}  // namespace korvex
