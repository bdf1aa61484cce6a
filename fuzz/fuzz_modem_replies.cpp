// The modem's side of the dial-out: arbitrary chunks from the port, their
// line ends made CR LF and logged; and a whole dial-out against a modem that
// answers with them.
//
// Input: one byte of flags (bit 0: a whole dial-out, else the handlers on
// their own; bit 1: NUL bytes dropped, as the dial-out has it), then
// records of one byte each, its top three bits the kind and the rest its
// argument: 0-5 a chunk of bytes (the next byte its length); 6 another
// event of the port; 7 in a dial-out time going on by argument x 250 ms (on
// their own, nothing). In a dial-out each chunk comes argument x
// 61 ms after the command before it.

#include "alarm/modem_dialer.h"
#include "fuzz_input.h"
#include "shared/utf8_stream.h"
#include "support/main_form_fixture.h"

using namespace korvex::fuzz;

namespace {

// ---- The dial-out on the fakes, as the main window runs it.
using Fixture = korvex::test::MainFormFixture;
using Port = korvex::test::FakeSerialPort;
korvex::ModemDialer& modemOf(Fixture& f) {
    return f.form->modem();
}
Port& modemPort(Fixture& f) {
    return f.modemPort;
}
korvex::Timer& waitTimer(Fixture& f) {
    return f.modemTimer;
}
QString monitorText(Fixture& f) {
    return f.monitorWin.text();
}
void putModemSettings(Fixture& f) {
    f.putModemSettings();
}  // COM1, 9600, ATZ, 0123456789
// The port's bytes become text as the real port reads them: a character
// cut between two chunks comes whole with the second.
class Decoder {
public:
    QString operator()(const QByteArray& bytes) { return m_text.take(bytes); }

private:
    korvex::Utf8Stream m_text;
};
// ----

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
    QByteArray bytes;
};

QList<Record> recordsOf(Reader& input) {
    QList<Record> records;
    while (!input.atEnd()) {
        const quint8 b = input.byte();
        Record r{b >> 5, b & 31, {}};
        if (r.kind < 6) r.bytes = input.bytes(input.byte());
        records << r;
    }
    return records;
}

void handlersOnTheirOwn(const QList<Record>& records, bool dropsNul) {
    Fixture f;
    Port& port = modemPort(f);
    port.setSettings(QStringLiteral("9600,N,8,1"));
    port.setNullDiscard(dropsNul);
    port.setPortOpen(true);
    check(port.PortOpen(), "the port did not open");
    Decoder decoder;

    // The latest chunk as logged: another event of the port logs it again.
    QString latest;
    for (const Record& r : records) {
        const QString before = monitorText(f);
        if (r.kind == 7) continue;
        if (r.kind == 6) {
            port.eventAfter(0, kOtherEvents[r.argument % std::size(kOtherEvents)]);
            f.loop.runDue();
        } else {
            const QString chunk = decoder(r.bytes);
            port.receiveAfter(0, chunk);
            f.loop.runDue();
            latest = withCrLf(chunk);
            if (dropsNul) latest.remove(QChar(0));
        }
        check(monitorText(f) == before + latest + kCrLf, "the chunk logged otherwise");
    }
}

void wholeDialOut(const QList<Record>& records) {
    Fixture f;
    Port& port = modemPort(f);
    putModemSettings(f);
    // The waits are busy ones; bigger steps of the yield keep them short.
    f.loop.yieldStepMs = 25;
    Decoder decoder;

    // After each command the modem sends the records up to the next tick
    // record, then the next command gets the next ones.
    qsizetype next = 0;
    port.onOutput = [&](const QString&) {
        qint64 after = 0;
        while (next < records.size()) {
            const Record& r = records[next++];
            if (r.kind == 7) {
                if (r.argument == 0) break;
                after += r.argument * 250;
            } else if (r.kind == 6) {
                port.eventAfter(after, kOtherEvents[r.argument % std::size(kOtherEvents)]);
            } else {
                after += r.argument * 61;
                port.receiveAfter(after, decoder(r.bytes));
            }
        }
    };

    modemOf(f).dialModem();

    const QStringList& written = port.written;
    check(written.size() <= kWritten.size(), "more written than the three commands");
    for (qsizetype i = 0; i < written.size(); ++i)
        check(written[i] == kWritten[i], "a command out of order", written[i]);
    check(written.size() == kWritten.size(), "the dial-out did not reach its hang-up");
    check(!port.PortOpen(), "the port left open");
    check(waitTimer(f).interval() == 0, "the wait's timer left running");
    // Each wait ends at a tick: at an "OK" or at its limit.
    const qint64 dialAt = port.writtenAt[1] - port.writtenAt[0];
    const qint64 hangUpAt = port.writtenAt[2] - port.writtenAt[1];
    check(dialAt > 0 && dialAt <= (kInitTicks + 1) * kTickMs + 25, "the init wait ran long",
          QString::number(dialAt));
    check(hangUpAt > 0 && hangUpAt <= (kDialTicks + 1) * kTickMs + 25, "the dial wait ran long",
          QString::number(hangUpAt));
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
