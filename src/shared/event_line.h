#pragma once

#include <QDateTime>
#include <QString>

namespace korvex::event_line {

// An event log line is fields parted by one blank:
//   <stamp> pid=<process> <host>:<port> <event> [<key>=<value> ...] ["<text>"]
// The stamp is ISO 8601 local time with milliseconds and its offset from UTC.
// Every text the program gets from outside (host names typed by the
// operator, error descriptions, the peers' replies) goes through field() or
// quoted(), so that it can neither end the line nor start another.

// 2026-12-22T12:00:00.000+09:00: the offset always in figures, +00:00 for UTC.
QString stamp(const QDateTime& at);

// A value that stays one field: backslash, blank, double quote and every
// control or line-separating character escaped ("\\", "\x20", "\"", "\r",
// "\n", "\t", "\xHH", "\uHHHH").
QString field(const QString& text);

// A text between double quotes: the same escapes but for the blank.
QString quoted(const QString& text);

// The watched server as host:port; an IPv6 address in brackets.
QString server(const QString& host, const QString& port);

// The whole line for `event` (its name and fields, already escaped).
QString line(const QDateTime& at, qint64 processId, const QString& server, const QString& event);

}  // namespace korvex::event_line
