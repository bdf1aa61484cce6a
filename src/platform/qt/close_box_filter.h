#pragma once

#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QWindow>
#include <functional>

namespace korvex {

// The close box of a window that a modal box (the alarm's pop-up, a guard's
// message) blocks: the toolkit drops the window system's close request
// then, so the close box would do nothing for as long as the box is open.
// This takes that request on X and runs `closeBox` instead. An unblocked
// window's close box is left to the toolkit.
class CloseBoxFilter : public QAbstractNativeEventFilter {
public:
    CloseBoxFilter(QWindow* window, std::function<void()> closeBox);
    ~CloseBoxFilter() override;
    CloseBoxFilter(const CloseBoxFilter&) = delete;
    CloseBoxFilter& operator=(const CloseBoxFilter&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    QPointer<QWindow> m_window;
    std::function<void()> m_closeBox;
    quint32 m_protocols = 0;
    quint32 m_deleteWindow = 0;
};

}  // namespace korvex
