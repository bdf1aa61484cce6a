#pragma once

#include <QtGlobal>

namespace korvex::test {

// A TCP port on 127.0.0.1 that nobody listened on a moment ago: bound and
// released again, so a connection to it is refused until someone takes it.
quint16 FreeLoopbackPort();

}  // namespace korvex::test
