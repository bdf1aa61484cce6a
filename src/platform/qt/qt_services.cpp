#include "platform/qt/qt_services.h"

#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QWindow>
#include <cstdio>

namespace korvex {

namespace {

// A message box centred over the window it belongs to. It is no child of
// that window, only its transient: a main window disabled while a dialog is
// open would disable its child windows with it.
class OwnedMessageBox : public QMessageBox {
public:
    OwnedMessageBox(Icon icon, const QString& title, const QString& text, QWidget* owner)
        : QMessageBox(icon, title, text, QMessageBox::Ok), m_owner(owner) {}

protected:
    void showEvent(QShowEvent* event) override {
        // Sizes the box and puts it in the middle of the screen.
        QMessageBox::showEvent(event);
        if (!m_owner || event->spontaneous()) return;
        // The box's frame is not known before it is on screen; the owner's
        // stands in for it.
        const QRect over = m_owner->frameGeometry();
        const QRect inner = m_owner->geometry();
        const QSize outer =
            size().grownBy(QMargins(inner.left() - over.left(), inner.top() - over.top(),
                                    over.right() - inner.right(), over.bottom() - inner.bottom()));
        QPoint at = over.center() - QPoint(outer.width() / 2, outer.height() / 2);
        if (const QScreen* screen = m_owner->screen()) {
            const QRect room = screen->availableGeometry();
            at.setX(qMax(room.left(), qMin(at.x(), room.right() + 1 - outer.width())));
            at.setY(qMax(room.top(), qMin(at.y(), room.bottom() + 1 - outer.height())));
        }
        move(at);
    }

private:
    QPointer<QWidget> m_owner;
};

// A window not on screen yet (a dialog whose loading shows the box) lends
// the box to the window that opened it.
QWidget* OnScreen(QWidget* window) {
    while (window && !window->isVisible()) {
        QWidget* opener = window->parentWidget();
        window = opener ? opener->window() : nullptr;
    }
    return window;
}

}  // namespace

void QtMessageBoxes::show(const QString& text, const QString& title, MessageIcon icon) {
    run(text, title, QString(), icon);
}

MessageAnswer QtMessageBoxes::ask(const QString& text, const QString& title, const QString& second,
                                  MessageIcon icon) {
    return run(text, title, second, icon);
}

MessageAnswer QtMessageBoxes::run(const QString& text, const QString& title, const QString& second,
                                  MessageIcon icon) {
    QWidget* owner = OnScreen(m_parent ? m_parent->window() : nullptr);
    OwnedMessageBox box(
        icon == MessageIcon::Exclamation ? QMessageBox::Warning : QMessageBox::NoIcon, title, text,
        owner);
    QPushButton* secondButton = nullptr;
    if (!second.isEmpty()) {
        secondButton = box.addButton(second, QMessageBox::AcceptRole);
        // Enter, Escape and the close box keep meaning OK: only a click or
        // the button's own focus chooses the other.
        box.setDefaultButton(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Ok);
    }
    if (owner && owner->windowHandle()) {
        box.winId();
        box.windowHandle()->setTransientParent(owner->windowHandle());
    }
    box.exec();
    return secondButton && box.clickedButton() == secondButton ? MessageAnswer::Second
                                                               : MessageAnswer::Ok;
}

Sound::Played QtSound::beep() {
    QApplication::beep();
    return QGuiApplication::platformName() == QLatin1String("xcb") ? Played::XBell
                                                                   : Played::Nothing;
}

void QtYield::doEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void QtYield::doEventsOrWait() {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void QtYield::post(std::function<void()> fn) {
    QMetaObject::invokeMethod(&m_scope, std::move(fn), Qt::QueuedConnection);
}

void QtProcessEnd::endProcess() {
    // At once: no handler may run after program end, not even one waiting
    // in a nested loop, so no return to the event loop and no destructors.
    std::fflush(nullptr);
    ::_exit(0);
}

}  // namespace korvex
