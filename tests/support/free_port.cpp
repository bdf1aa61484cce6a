#include "support/free_port.h"

#include <QTcpServer>

namespace korvex::test {

quint16 FreeLoopbackPort() {
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) return 0;
    return server.serverPort();
}

}  // namespace korvex::test
