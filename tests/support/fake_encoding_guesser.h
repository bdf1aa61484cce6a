#pragma once

#include <QByteArray>
#include <QList>

#include "platform/encoding_guesser.h"

namespace korvex::test {

// Answers what the test set, and keeps what it was asked about.
class FakeEncodingGuesser : public EncodingGuesser {
public:
    QByteArray guess(QByteArrayView bytes) override {
        asked.append(bytes.toByteArray());
        return answer;
    }

    QByteArray answer;
    QList<QByteArray> asked;
};

}  // namespace korvex::test
