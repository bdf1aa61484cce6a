#pragma once

#include "platform/encoding_guesser.h"

struct uchardet;

namespace korvex {

// The guess of libuchardet, which weighs the bytes against the character
// frequencies of each language's encodings.
class UchardetGuesser : public EncodingGuesser {
public:
    UchardetGuesser();
    ~UchardetGuesser() override;
    UchardetGuesser(const UchardetGuesser&) = delete;
    UchardetGuesser& operator=(const UchardetGuesser&) = delete;

    QByteArray guess(QByteArrayView bytes) override;

private:
    uchardet* m_detector;
};

}  // namespace korvex
