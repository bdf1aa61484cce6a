#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace korvex {

// SIGTERM, SIGINT and SIGHUP end the program by its own program end instead
// of killing it: the modem is hung up and the sockets are closed first. The
// handler only writes to a socket pair; the notifier on its other end runs
// `end` on the user-interface thread, from whatever event loop is running
// (a modem wait, an open message box). One at a time; the default actions
// come back when it goes.
class EndSignals : public QObject {
public:
    explicit EndSignals(std::function<void()> end, QObject* parent = nullptr);
    ~EndSignals() override;
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

    // Whether the handlers are in place.
    bool installed() const { return m_notifier != nullptr; }

private:
    void onReadable();

    std::function<void()> m_end;
    int m_fds[2] = {-1, -1};
    QSocketNotifier* m_notifier = nullptr;
};

}  // namespace korvex
