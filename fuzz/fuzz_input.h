#pragma once

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace korvex::fuzz {

// A fault the sanitizers cannot see: said on stderr, then libFuzzer takes
// the abort for a crash and keeps the input.
[[noreturn]] inline void fail(const char* what, const QString& detail = {}) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    if (!detail.isEmpty()) std::fprintf(stderr, "%s\n", qUtf8Printable(detail));
    std::abort();
}

inline void check(bool holds, const char* what, const QString& detail = {}) {
    if (!holds) fail(what, detail);
}

// Where two texts part, each shown from there as UTF-16 code units.
inline QString difference(const QString& got, const QString& expected) {
    qsizetype at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
    auto units = [at](const QString& text) {
        QString shown;
        for (const QChar c :
             QStringView(text).sliced(at).first(std::min<qsizetype>(text.size() - at, 12)))
            shown += QString::number(c.unicode(), 16).rightJustified(4, u'0') + u' ';
        return shown;
    };
    return QStringLiteral("at %1 of %2/%3: got %4\n expected %5")
        .arg(at)
        .arg(got.size())
        .arg(expected.size())
        .arg(units(got), units(expected));
}

// Where and how a stream is cut into chunks: the same seed always gives the
// same cuts, so a kept input plays the same again.
class Cuts {
public:
    explicit Cuts(quint32 seed) : m_state(seed * 2654435761u + 1u) {}

    quint32 next() {
        // xorshift32
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return m_state;
    }
    // 1 to `most`, short ones more often than long ones.
    qsizetype length(qsizetype most) {
        if (most <= 1) return 1;
        const quint32 r = next();
        const qsizetype bound = (r & 3) == 0 ? most : (r & 3) == 1 ? 16 : (r & 3) == 2 ? 4 : 1;
        return 1 + qsizetype((r >> 2) % quint32(std::min(bound, most)));
    }
    bool oneIn(quint32 n) { return next() % n == 0; }

private:
    quint32 m_state;
};

// The fuzzer's bytes read front to back; what runs out reads as zero.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool atEnd() const { return m_at >= m_size; }
    qsizetype left() const { return qsizetype(m_size - m_at); }
    quint8 byte() { return atEnd() ? 0 : m_data[m_at++]; }
    quint16 word() {
        const quint16 high = byte();
        return quint16(high << 8 | byte());
    }
    QByteArray bytes(qsizetype n) {
        n = std::min(n, left());
        const QByteArray taken(reinterpret_cast<const char*>(m_data + m_at), n);
        m_at += size_t(n);
        return taken;
    }
    QByteArray rest() { return bytes(left()); }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

}  // namespace korvex::fuzz
