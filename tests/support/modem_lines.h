#pragma once

#include <QString>

namespace korvex::test {

// The dial-out's log lines that follow "COM" and the port; the start line
// carries the fake clock's stamp at virtual time 0.
inline const QString kStart = QStringLiteral("モデム処理を行います(2026/12/22 12:00:00) COM");
inline const QString kOpening = QStringLiteral("をオープンします。");
inline const QString kOpened = QStringLiteral("がオープンされました。");
inline const QString kCannotOpen = QStringLiteral("がオープン出来ません。");
inline const QString kTimeOut = QStringLiteral(" TimeOut エラー");
inline const QString kClosing = QStringLiteral("をクローズします。");
inline const QString kAnswer = QStringLiteral("の応答: ");
inline const QString kLost = QStringLiteral("の接続が失われました。モデム処理を中止します。");

}  // namespace korvex::test
