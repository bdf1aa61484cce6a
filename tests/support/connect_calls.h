#pragma once

namespace korvex::test {

// The connect() calls this process has made on TCP sockets so far, whoever
// made them (our code or a library's). Linking this in puts a counting
// connect() in front of the C library's.
int tcpConnectCalls();

}  // namespace korvex::test
