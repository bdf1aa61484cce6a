// The decoding of a web answer for the monitor pane: 1 MB of a Shift_JIS page
// in 4 KiB arrivals, through PageText with libuchardet, the charset named in
// the header and not named at all, against the floor of a bare Shift_JIS
// converter taking the same arrivals. Prints the median, lowest and highest
// of each in ms, MB/s, and the ratio of the medians (PageText / floor).
//
//   bench_page_text [rounds]   (default 21; the two take turns)

#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "bench_support.h"
#include "check/page_text.h"
#include "platform/qt/uchardet_guesser.h"

using namespace korvex;

namespace {

constexpr qsizetype kPageBytes = 1024 * 1024;
constexpr qsizetype kArrival = 4096;

// A timer that never ticks: the whole answer is in long before it would.
class StillTimer : public Timer {
public:
    int interval() const override { return m_interval; }
    void setInterval(int ms) override { m_interval = ms; }
    void setOnTimer(std::function<void()>) override {}

private:
    int m_interval = 0;
};

QByteArray Answer(bool declared) {
    QString page = QStringLiteral("<html><head><title>監視対象のページ</title></head><body>\n");
    QStringEncoder encoder("Shift_JIS");
    QByteArray body;
    for (int i = 0; body.size() < kPageBytes; ++i) {
        body += encoder.encode(
            QStringLiteral(
                "<p>%1 行目: 日本語の応答です。サーバは正常に動いています。ｶﾀｶﾅも。</p>\n")
                .arg(i));
    }
    body.truncate(kPageBytes);
    const QByteArray header = declared ? "HTTP/1.1 200 OK\r\nContent-Type: text/html; "
                                         "charset=Shift_JIS\r\n\r\n"
                                       : "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n";
    return header + encoder.encode(page) + body;
}

struct Run {
    double ms;
    qsizetype characters;
};

// The least any decoder does: the converter alone, told the charset.
Run ThroughConverter(const QByteArray& answer) {
    const qint64 start = bench::nowNs();
    QStringDecoder decoder("Shift_JIS");
    qsizetype characters = 0;
    for (qsizetype at = 0; at < answer.size(); at += kArrival) {
        const QString piece = decoder.decode(
            QByteArrayView(answer).sliced(at, std::min(kArrival, answer.size() - at)));
        characters += piece.size();
    }
    characters += QString(decoder.decode(QByteArrayView())).size();
    return {double(bench::nowNs() - start) / 1e6, characters};
}

Run ThroughPageText(const QByteArray& answer) {
    const qint64 start = bench::nowNs();
    UchardetGuesser guesser;
    StillTimer timer;
    PageText text(guesser, timer);
    qsizetype characters = 0;
    text.setOnText([&](const QString& piece, qsizetype) { characters += piece.size(); });
    for (qsizetype at = 0; at < answer.size(); at += kArrival)
        text.take(QByteArrayView(answer).sliced(at, std::min(kArrival, answer.size() - at)));
    text.finish();
    if (text.encoding() != "Shift_JIS") {
        std::fprintf(stderr, "PageText read the page as %s\n", text.encoding().constData());
        std::exit(1);
    }
    return {double(bench::nowNs() - start) / 1e6, characters};
}

struct Figures {
    double median, lowest, highest;
};

Figures Of(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.front(), ms.back()};
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    std::printf("1 MB of Shift_JIS in %lld-byte arrivals, %d rounds each, taking turns\n",
                static_cast<long long>(kArrival), rounds);
    std::printf("%-12s %-12s %9s %9s %9s %8s\n", "charset", "decoder", "median", "lowest",
                "highest", "MB/s");
    for (const bool declared : {true, false}) {
        const QByteArray answer = Answer(declared);
        std::vector<double> before;
        std::vector<double> after;
        // One of each first, unmeasured: the converters' tables load once.
        const Run old = ThroughConverter(answer);
        const Run now = ThroughPageText(answer);
        if (old.characters != now.characters) {
            std::fprintf(stderr, "the two read %lld and %lld characters\n",
                         static_cast<long long>(old.characters),
                         static_cast<long long>(now.characters));
            return 1;
        }
        for (int i = 0; i < rounds; ++i) {
            before.push_back(ThroughConverter(answer).ms);
            after.push_back(ThroughPageText(answer).ms);
        }
        const char* charset = declared ? "in header" : "undeclared";
        std::printf("%-12s %lld bytes read as %lld characters by both\n", charset,
                    static_cast<long long>(answer.size()), static_cast<long long>(now.characters));
        const double mb = double(answer.size()) / 1e6;
        const Figures b = Of(before);
        const Figures a = Of(after);
        std::printf("%-12s %-12s %8.2fms %8.2fms %8.2fms %8.1f\n", charset, "converter", b.median,
                    b.lowest, b.highest, mb / (b.median / 1e3));
        std::printf("%-12s %-12s %8.2fms %8.2fms %8.2fms %8.1f\n", charset, "PageText", a.median,
                    a.lowest, a.highest, mb / (a.median / 1e3));
        std::printf("%-12s ratio of the medians, PageText / converter: %.2f\n", charset,
                    a.median / b.median);
    }
    return 0;
}
