#pragma once

#include <QLineEdit>
#include <QObject>
#include <QPointer>

#include "platform/controls.h"

namespace korvex {

// A one-line text box on a QLineEdit.
class WidgetTextBox : public QObject, public TextBox {
public:
    explicit WidgetTextBox(QLineEdit* edit);

    QString text() const override;
    void setText(const QString& text) override;
    bool enabled() const override;
    void setEnabled(bool enabled) override;
    void appendAtEnd(const QString& text) override;

    QLineEdit* widget() const { return m_edit; }

private:
    QPointer<QLineEdit> m_edit;
};

}  // namespace korvex
