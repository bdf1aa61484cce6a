/*
 * Cuts the leading code off a chunk, so "250 OK" gives "250".
 */
#include "alarm/smtp_reply.h"

namespace korvex {

std::optional<QString> replyCodeOf(const QString& chunk) {
    const qsizetype n = chunk.indexOf(u' ');
    if (n > 1) return chunk.left(n);
    return std::nullopt;
}

}  // namespace korvex
