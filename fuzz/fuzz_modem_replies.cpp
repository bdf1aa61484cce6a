// The modem's side of the dial-out: arbitrary chunks from the port, their
// line ends made CR LF and logged; and a whole dial-out against a modem
// that answers with them or with well-formed answers cut anywhere. The
// dial-out is judged by V.250: the modem echoes the command line (ended by
// its CR) and frames a result code by line ends, CR LF before and after it
// (numeric codes after ATV0 end with a CR alone); the first final result code
// after a command answers it, whatever else comes (the echo, empty lines,
// RING, noise). From that, when each wait must end and how it is logged is
// worked out here on its own and compared with what the dial-out did.
//
// Input: one byte of flags (bit 0: a whole dial-out, else the handlers on
// their own; bit 1: NUL bytes dropped, as the dial-out has it), then
// records of one byte each, its top three bits the kind and the rest its
// argument: 0-3 and 5 a chunk of bytes (the next byte its length); 4 a
// well-formed answer (the argument picks its result code and its form: with
// the echo or without, numeric, after a RING), cut where the next byte says;
// 6 another event of the port; 7 in a dial-out time going on by argument x
// 250 ms, or with argument 0 the end of this command's answers (on their
// own, nothing). In a dial-out each chunk and each answer's pieces come
// argument x 61 ms after the command before it, the pieces 13 ms apart.

#include <QHash>
#include <optional>

#include "alarm/modem_dialer.h"
#include "fuzz_input.h"
#include "shared/event_line.h"
#include "shared/utf8_stream.h"
#include "support/main_form_fixture.h"

using namespace korvex::fuzz;

namespace {

using Fixture = korvex::test::MainFormFixture;
using Port = korvex::test::FakeSerialPort;

const QString kCrLf = QStringLiteral("\r\n");
const QStringList kWritten = {QStringLiteral("ATZ\r"), QStringLiteral("ATDT0123456789\r"),
                              QStringLiteral("ATH\r")};
constexpr int kOtherEvents[] = {1, 3, 4, 5, 6, 7, 1001, 1002, 1003};
constexpr qint64 kTickMs = 500;
constexpr qint64 kInitTicks = 10;
constexpr qint64 kDialTicks = 60;

// The chunk as it is to be logged: every LF dropped, a LF after every CR.
QString withCrLf(const QString& chunk) {
    QString text;
    for (const QChar c : chunk) {
        if (c == u'\n') continue;
        text += c;
        if (c == u'\r') text += u'\n';
    }
    return text;
}

struct Record {
    int kind;
    int argument;
    QByteArray bytes;  // a chunk's; an answer's cut seed
};

QList<Record> recordsOf(Reader& input) {
    QList<Record> records;
    while (!input.atEnd()) {
        const quint8 b = input.byte();
        Record r{b >> 5, b & 31, {}};
        if (r.kind == 4) r.bytes = input.bytes(1);
        if (r.kind < 6 && r.kind != 4) r.bytes = input.bytes(input.byte());
        records << r;
    }
    return records;
}

// Record kind 4: a result code (some no final one, some no result code at
// all) in one of four forms.
const char* const kCodes[] = {"OK",
                              "CONNECT",
                              "CONNECT 9600",
                              "CONNECT 33600/ARQ",
                              "BUSY",
                              "NO CARRIER",
                              "NO DIALTONE",
                              "NO ANSWER",
                              "ERROR",
                              "RING",
                              "0",
                              "3",
                              "7",
                              "OKAY",
                              "ok"};

QByteArray wellFormedAnswer(int argument, const QByteArray& command) {
    const int codes = int(std::size(kCodes));
    const QByteArray code = kCodes[argument % codes];
    switch (argument / codes % 4) {
        case 0:
            return "\r\n" + code + "\r\n";
        case 1:  // echo on, as a modem leaves the factory
            return command + "\r\r\n" + code + "\r\n";
        case 2:  // ATV0
            return code + "\r";
        default:
            return "\r\nRING\r\n\r\n" + code + "\r\n";
    }
}

// ---- V.250, read here on its own.
// A result code line, or none: the verbose codes of Table 1, CONNECT with
// its text, and their numbers; the name the event log gives it.
std::optional<QString> finalResultOf(const QString& line) {
    static const QHash<QString, QString> codes = {{"OK", "OK"},
                                                  {"0", "OK"},
                                                  {"CONNECT", "CONNECT"},
                                                  {"1", "CONNECT"},
                                                  {"NO CARRIER", "NO CARRIER"},
                                                  {"3", "NO CARRIER"},
                                                  {"ERROR", "ERROR"},
                                                  {"4", "ERROR"},
                                                  {"NO DIALTONE", "NO DIALTONE"},
                                                  {"6", "NO DIALTONE"},
                                                  {"BUSY", "BUSY"},
                                                  {"7", "BUSY"},
                                                  {"NO ANSWER", "NO ANSWER"},
                                                  {"8", "NO ANSWER"}};
    if (const auto it = codes.find(line); it != codes.end()) return *it;
    if (line.startsWith(QStringLiteral("CONNECT "))) return line;
    return std::nullopt;
}

// The modem's lines as they come: ended by CR or LF, cut anywhere between
// reads. A line past what any result code takes is none.
constexpr qsizetype kLongestLine = 64;

class Answers {
public:
    // A command went out: only what follows can answer it; a line the modem
    // was still sending is none.
    void commandSent(const QString& command) {
        m_command = command;
        m_stale = !m_line.isEmpty();
        m_line.clear();
        result.reset();
    }
    void take(qint64 at, const QString& text) {
        for (const QChar c : text) {
            if (c != u'\r' && c != u'\n') {
                if (m_line.size() < kLongestLine) {
                    m_line += c;
                } else {
                    m_stale = true;
                }
                continue;
            }
            if (!m_stale && !result && !m_line.isEmpty() &&
                m_line.compare(m_command, Qt::CaseInsensitive) != 0) {
                if (const auto code = finalResultOf(m_line)) result = {at, *code};
            }
            m_line.clear();
            m_stale = false;
        }
    }
    struct Result {
        qint64 at;
        QString code;
    };
    std::optional<Result> result;  // the first since the command

private:
    QString m_command;
    QString m_line;
    bool m_stale = false;
};

void handlersOnTheirOwn(const QList<Record>& records, bool dropsNul) {
    Fixture f;
    Port& port = f.modemPort;
    port.setSettings(QStringLiteral("9600,N,8,1"));
    port.setNullDiscard(dropsNul);
    port.setPortOpen(true);
    check(port.PortOpen(), "the port did not open");
    // The port's bytes become text as the real port reads them: a character
    // cut between two chunks comes whole with the second.
    korvex::Utf8Stream decoder;

    // The latest chunk as logged: another event of the port logs it again.
    QString latest;
    for (const Record& r : records) {
        const QString before = f.monitorWin.text();
        if (r.kind == 7) continue;
        if (r.kind == 6) {
            port.eventAfter(0, kOtherEvents[r.argument % std::size(kOtherEvents)]);
            f.loop.runDue();
        } else {
            const QString chunk = decoder.take(r.bytes);
            port.receiveAfter(0, chunk);
            f.loop.runDue();
            latest = withCrLf(chunk);
            if (dropsNul) latest.remove(QChar(0));
        }
        check(f.monitorWin.text() == before + latest + kCrLf, "the chunk logged otherwise");
    }
}

struct Arrival {
    qint64 at;
    QString text;  // as the port hands it over
};

void wholeDialOut(const QList<Record>& records) {
    Fixture f;
    Port& port = f.modemPort;
    f.putModemSettings();  // COM1, 9600, ATZ, 0123456789
    // The port's bytes become text as the real port reads them: a character
    // cut between two chunks comes whole with the second.
    korvex::Utf8Stream decoder;

    // After each command the modem sends the records up to the next end
    // record, then the next command gets the next ones. Nothing comes at a
    // tick of the command's wait, so that which came first is known.
    qsizetype next = 0;
    QList<Arrival> arrivals;
    auto deliver = [&](qint64 after, const QString& text) {
        if (after % kTickMs == 0) ++after;
        f.loop.scheduleAfter(after, [&, text] {
            if (!port.PortOpen()) return;
            QString chars = text;
            chars.remove(QChar(0));  // the dial-out drops NULs at the port
            arrivals.append({f.loop.now(), chars});
            port.receiveAfter(0, text);
        });
    };
    port.onOutput = [&](const QString& output) {
        const QByteArray command = output.chopped(1).toUtf8();
        qint64 after = 0;
        while (next < records.size()) {
            const Record& r = records[next++];
            if (r.kind == 7) {
                if (r.argument == 0) break;
                after += r.argument * 250;
            } else if (r.kind == 6) {
                port.eventAfter(after + 1, kOtherEvents[r.argument % std::size(kOtherEvents)]);
            } else if (r.kind == 4) {
                const QByteArray answer = wellFormedAnswer(r.argument, command);
                Cuts cuts(r.bytes.isEmpty() ? 0 : quint8(r.bytes[0]));
                after += r.argument * 61;
                for (qsizetype at = 0, piece = 0; at < answer.size(); ++piece) {
                    const qsizetype n = cuts.length(answer.size() - at);
                    deliver(after + piece * 13, QString::fromUtf8(answer.mid(at, n)));
                    at += n;
                }
            } else {
                after += r.argument * 61;
                deliver(after, decoder.take(r.bytes));
            }
        }
    };

    f.form->modem().dialModem();
    check(f.loop.advanceUntil([&] { return !f.form->modem().dialling(); }, 60 * 1000),
          "the dial-out did not end within its waits' bounds");

    const QStringList& written = port.written;
    check(written == kWritten, "not the three commands in order", written.join(u'|'));
    check(!port.PortOpen(), "the port left open");
    check(f.modemTimer.interval() == 0, "the wait's timer left running");

    // Each wait ends at the first of its ticks after the first result code
    // that came since its command, or at the tick past its limit.
    Answers answers;
    qsizetype arrival = 0;
    QStringList expectedEvents;
    for (int wait = 0; wait < 2; ++wait) {
        const qint64 sentAt = port.writtenAt[wait];
        const qint64 endedAt = port.writtenAt[wait + 1];
        const qint64 limit = wait == 0 ? kInitTicks : kDialTicks;
        answers.commandSent(written[wait].chopped(1));
        for (; arrival < arrivals.size() && arrivals[arrival].at < endedAt; ++arrival)
            answers.take(arrivals[arrival].at, arrivals[arrival].text);
        qint64 tick = 1;
        while (tick <= limit && !(answers.result && answers.result->at < sentAt + tick * kTickMs))
            ++tick;
        const QString name = wait == 0 ? QStringLiteral("init") : QStringLiteral("dial");
        check(endedAt == sentAt + tick * kTickMs, "a wait ended otherwise than the modem said",
              QStringLiteral("%1 wait from %2 ended at %3; its tick %4, the result %5 at %6")
                  .arg(name)
                  .arg(sentAt)
                  .arg(endedAt)
                  .arg(sentAt + tick * kTickMs)
                  .arg(answers.result ? answers.result->code : QStringLiteral("none"))
                  .arg(answers.result ? answers.result->at : -1));
        const bool answered = answers.result && answers.result->at < sentAt + tick * kTickMs;
        expectedEvents << (answered
                               ? QStringLiteral("modem-answered wait=%1 result=%2 port=COM1")
                                     .arg(name, korvex::event_line::field(answers.result->code))
                               : QStringLiteral("modem-timed-out wait=%1 port=COM1").arg(name));
    }
    expectedEvents << QStringLiteral("modem-hung-up port=COM1");
    QStringList events = f.eventLog.events();
    events = events.mid(events.size() - 3);
    check(events == expectedEvents, "the dial-out logged otherwise than the modem said",
          events.join(u'|') + QStringLiteral("\n expected ") + expectedEvents.join(u'|'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader input(data, size);
    const quint8 flags = input.byte();
    const QList<Record> records = recordsOf(input);
    if (flags & 1) {
        wholeDialOut(records);
    } else {
        handlersOnTheirOwn(records, flags & 2);
    }
    return 0;
}
