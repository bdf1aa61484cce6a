#pragma once

class QTcpSocket;

namespace korvex::test {

// Ends the peer's side of a connection with a reset (RST) instead of an
// orderly close: SO_LINGER with a time of 0, then close.
void ResetConnection(QTcpSocket* socket);

}  // namespace korvex::test
