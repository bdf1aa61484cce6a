// The check on the real socket client, against a server on loopback that
// the input drives: how much of the request it reads, how its answer is cut
// into writes, and where it ends with a close or a reset (SO_LINGER 0; a
// close with request bytes unread is a reset too). Checked: every byte the
// server sent arrives, in order, before the end; a reset after an answer
// whole by its HTTP framing ends the check as the server's close, one before
// it as 10054; a close is the server's close; no descriptor stays open.
//
// Input: one byte for the request (its value % 3: read all, read part,
// read none; for part, the next byte says how many bytes), one byte for
// the end (bit 0: a reset, else a close), one byte for where it comes (after
// that many writes, modulo their count plus one), then the writes: records
// of a length byte and that many bytes; a length of 0 waits until the
// client has taken everything written so far.

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <netinet/in.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <optional>

#include "check/answer_framing.h"
#include "check/check.h"
#include "fuzz_input.h"
#include "platform/qt/qt_tcp_client.h"
#include "platform/qt/system_clock.h"
#include "support/open_descriptors.h"

using namespace korvex::fuzz;

namespace {

constexpr qint64 kBoundMs = 5000;  // for any one step; beyond it is a hang

QCoreApplication* app = nullptr;
int listening = -1;
quint16 port = 0;

void makeListener() {
    listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listening < 0 || ::bind(listening, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listening, 16) != 0 ||
        ::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        fail("no listener on loopback");
    port = ntohs(address.sin_port);
}

// Runs the event loop until `done`, bounded.
template <typename Done>
void runUntil(Done done, const char* what) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > kBoundMs) fail(what);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
}

int bytesWaiting(int fd) {
    int count = 0;
    return ::ioctl(fd, FIONREAD, &count) == 0 ? count : -1;
}

int bytesUnacknowledged(int fd) {
    int count = 0;
    return ::ioctl(fd, SIOCOUTQ, &count) == 0 ? count : -1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static int argc = 1;
    static char name[] = "fuzz_check_socket";
    static char* argv[] = {name, nullptr};
    // Lives until the process ends, as Qt's statics expect.
    app = new QCoreApplication(argc, argv);
    makeListener();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader input(data, size);
    const QByteArray request =
        korvex::Check::request(QStringLiteral("/index.html"), QStringLiteral("0.32"));
    const int readMode = input.byte() % 3;
    const qsizetype toRead = readMode == 0   ? request.size()
                             : readMode == 1 ? 1 + input.byte() % (request.size() - 1)
                                             : 0;
    const bool reset = input.byte() & 1;
    const int endAt = input.byte();
    QList<QByteArray> writes;
    while (!input.atEnd()) writes.append(input.bytes(input.byte()));
    const qsizetype sentWrites = endAt % (writes.size() + 1);

    const int descriptors = korvex::test::openDescriptors();
    {
        korvex::QtTcpClient client;
        korvex::SystemClock clock;
        korvex::Check httpCheck(client, clock, QStringLiteral("0.32"));
        QByteArray received;
        std::optional<korvex::Check::Outcome> outcome;
        httpCheck.setOnData([&](const QByteArray& bytes) {
            check(!outcome, "data after the end");
            received += bytes;
        });
        httpCheck.setOnEnd([&](const korvex::Check::Outcome& o) {
            check(!outcome, "two ends");
            outcome = o;
        });
        client.setOnStateChanged([&] { httpCheck.poll(true); });
        httpCheck.start({QStringLiteral("127.0.0.1"), port, QStringLiteral("/index.html")});

        int server = -1;
        runUntil(
            [&] {
                server = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
                return server >= 0;
            },
            "no connection came");
        // The request whole in the server's kernel, as one write put it.
        runUntil([&] { return bytesWaiting(server) >= request.size(); }, "no request came");
        QByteArray got(toRead, '\0');
        qsizetype have = 0;
        while (have < toRead) {
            const ssize_t n = ::recv(server, got.data() + have, size_t(toRead - have), 0);
            if (n <= 0) fail("the request could not be read");
            have += n;
        }
        check(got == request.first(toRead), "the request differs from what went out",
              QString::fromLatin1(got.toHex()));

        QByteArray written;
        for (qsizetype i = 0; i < sentWrites; ++i) {
            if (writes[i].isEmpty()) {
                runUntil([&] { return received.size() == written.size(); },
                         "the client did not take what was written");
                continue;
            }
            if (::send(server, writes[i].constData(), size_t(writes[i].size()), MSG_NOSIGNAL) !=
                writes[i].size())
                fail("the answer could not be written");
            written += writes[i];
        }
        // A reset drops what the client's kernel has not acknowledged: the
        // answer is in it first.
        runUntil([&] { return bytesUnacknowledged(server) == 0; }, "the answer was not taken");
        const bool resets = reset || toRead < request.size();
        if (reset) {
            const linger abort{1, 0};
            ::setsockopt(server, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        ::close(server);

        runUntil([&] { return outcome.has_value(); }, "the check did not end");
        check(received == written, "the bytes delivered differ from those sent",
              QStringLiteral("%1 of %2").arg(received.size()).arg(written.size()));
        check(outcome->bytes == written.size(), "the check counted other bytes");
        const bool whole = korvex::answerComplete(written);
        using End = korvex::Check::End;
        if (!resets) {
            // Nothing at all before the close is the check's own judgement.
            check(outcome->end == End::Closed || (written.isEmpty() && outcome->end == End::Failed),
                  "a close was not the server's close");
        } else if (whole) {
            check(outcome->end == End::Closed, "a reset after a whole answer was a failure",
                  outcome->description);
        } else {
            check(outcome->end == End::Failed && outcome->errorNumber == 10054,
                  "a reset before the answer was whole was no 10054",
                  QStringLiteral("end %1, %2 %3")
                      .arg(int(outcome->end))
                      .arg(outcome->errorNumber)
                      .arg(outcome->description));
        }
        httpCheck.stop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    check(korvex::test::openDescriptors() == descriptors, "a descriptor was left open",
          QStringLiteral("%1 before, %2 after")
              .arg(descriptors)
              .arg(korvex::test::openDescriptors()));
    return 0;
}
