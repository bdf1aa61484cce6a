// The floor bench_check_plugin measures korvex-check against: a bare Qt Core
// and Network program that makes the same one connection, sends the same
// request and reads the answer to the close, with nothing else.
//
// Usage: bare_connection HOST PORT PATH   (exit 0 answered, 2 failed)

#include <QCoreApplication>
#include <QTcpSocket>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 4) return 3;
    QCoreApplication app(argc, argv);
    QTcpSocket socket;
    socket.connectToHost(QString::fromLocal8Bit(argv[1]), quint16(std::atoi(argv[2])));
    if (!socket.waitForConnected(21000)) return 2;
    socket.write(QByteArray("GET ") + argv[3] + " HTTP/1.0\r\nUser-Agent: bare\r\n\r\n");
    qint64 bytes = 0;
    while (socket.waitForReadyRead(21000)) bytes += socket.readAll().size();
    bytes += socket.readAll().size();
    std::printf("%lld bytes\n", static_cast<long long>(bytes));
    return bytes > 0 ? 0 : 2;
}
