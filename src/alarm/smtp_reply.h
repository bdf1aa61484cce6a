#pragma once

#include <QString>
#include <optional>

namespace korvex {

// The reply code a chunk from the mail server carries: the text before its
// first blank, when that blank stands at the third character or later;
// none otherwise, and the code awaited stays as it was.
std::optional<QString> replyCodeOf(const QString& chunk);

}  // namespace korvex
