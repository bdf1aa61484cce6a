#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace korvex {

// Tells the encoding of text that names none, from its bytes alone.
class EncodingGuesser {
public:
    virtual ~EncodingGuesser() = default;
    // The encoding `bytes` look like, as a charset name ("SHIFT_JIS", "EUC-JP");
    // empty when nothing fits.
    virtual QByteArray guess(QByteArrayView bytes) = 0;
};

}  // namespace korvex
