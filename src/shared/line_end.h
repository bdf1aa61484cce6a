#pragma once

#include <QByteArray>
#include <QString>

namespace korvex {

// The end of every line the program writes: to the monitor pane, to the
// watched server, to the mail server.
inline const QString kCrLf = QStringLiteral("\r\n");
inline const QByteArray kCrLfBytes = QByteArrayLiteral("\r\n");

}  // namespace korvex
