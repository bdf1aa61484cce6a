#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTimer>
#include <memory>

class QTcpSocket;

namespace korvex::test {

// A web server on a port of 127.0.0.1 that it holds from the start, whose
// way of answering the test sets, from the next connection on: as a good
// server, refusing (nothing listens, yet no one else can take the port),
// resetting, silent, dripping its page, or flooding without end. The same
// port all along, so a series of checks meets it up and down in turn.
class MisbehavingServer : public QObject {
public:
    enum class Way {
        Page,     // reads the request, sends `page`, closes
        Refuse,   // the port refuses: nothing listens on it
        Reset,    // accepts and resets at once
        Silence,  // accepts, reads, never answers nor closes
        Drip,     // reads the request, sends `page` one byte per `dripMs`, closes
        Flood,    // reads the request, sends `page` over and over, never closes
    };

    MisbehavingServer();
    ~MisbehavingServer() override;
    MisbehavingServer(const MisbehavingServer&) = delete;
    MisbehavingServer& operator=(const MisbehavingServer&) = delete;

    // 0 when no port could be held.
    quint16 port() const { return m_port; }
    void setWay(Way way);
    Way way() const { return m_way; }

    QByteArray page = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html>ok</html>\r\n";
    int dripMs = 100;

    // Connections accepted and requests read so far.
    int accepted() const { return m_accepted; }
    int requests() const { return m_requests; }
    // Connections of this server still open.
    int open() const;
    // Bytes sent so far, over all connections.
    qint64 sentBytes() const { return m_sent; }

private:
    void listenAgain();
    void onNewConnection();
    void onReadable(QTcpSocket* socket);
    void answer(QTcpSocket* socket);
    void feed(QTcpSocket* socket);

    int m_holder = -1;  // bound, never listening: holds the port while it refuses
    quint16 m_port = 0;
    std::unique_ptr<QTcpServer> m_server;
    Way m_way = Way::Page;
    int m_accepted = 0;
    int m_requests = 0;
    qint64 m_sent = 0;
};

}  // namespace korvex::test
