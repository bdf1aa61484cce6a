#include "support/peer_reset.h"

#include <sys/socket.h>

#include <QTcpSocket>

namespace korvex::test {

void ResetConnection(QTcpSocket* socket) {
    const linger reset{1, 0};
    ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    socket->abort();
}

}  // namespace korvex::test
