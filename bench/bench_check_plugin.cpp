// korvex-check against Debian's check_http, the monitoring plugins' own web
// check, as an engine runs them: a page of a live nginx on loopback, the
// same page over TLS (korvex-check -S against check_http -S, nginx showing
// a certificate of a CA the bench makes and korvex-check trusts through
// SSL_CERT_FILE), and a port that refuses, run in turn in one run. Reports
// the median whole-process wall time, CPU time (user + system) and peak
// resident memory of each, and korvex-check's ratio to check_http. A bare Qt
// program that makes the same plain connection (bare_connection) runs in the
// same turns: the floor any Qt Core and Network program starts from.
//
// Usage: bench_check_plugin [rounds] [path of korvex-check] [path of check_http]

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "support/free_port.h"
#include "support/nginx_server.h"
#include "support/test_ca.h"

namespace {

struct Sample {
    double wallMs = 0;
    double cpuMs = 0;
    long maxRssKb = 0;
    int exitCode = -1;
};

double Ms(const timeval& t) {
    return t.tv_sec * 1000.0 + t.tv_usec / 1000.0;
}

// The trust file of the bench's CA, for korvex-check's TLS.
QByteArray certFileVariable;

// One run from fork to reaping, with what wait4 says the child used. Its
// output goes nowhere; the environment is an engine's bare one.
Sample RunOnce(const QString& program, const QStringList& arguments) {
    std::vector<QByteArray> storage;
    storage.push_back(QFile::encodeName(program));
    for (const QString& a : arguments) storage.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    char path[] = "PATH=/usr/bin:/bin";
    char lang[] = "LC_ALL=C.UTF-8";
    char* envp[] = {path, lang, certFileVariable.data(), nullptr};

    timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t pid = fork();
    if (pid == 0) {
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execve(argv[0], argv.data(), envp);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    clock_gettime(CLOCK_MONOTONIC, &end);

    Sample s;
    s.wallMs = (end.tv_sec - start.tv_sec) * 1000.0 + (end.tv_nsec - start.tv_nsec) / 1e6;
    s.cpuMs = Ms(usage.ru_utime) + Ms(usage.ru_stime);
    s.maxRssKb = usage.ru_maxrss;
    s.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return s;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Series {
    std::vector<double> wall, cpu, rss;
    int wrongExits = 0;
    void add(const Sample& s, int expectedExit) {
        wall.push_back(s.wallMs);
        cpu.push_back(s.cpuMs);
        rss.push_back(double(s.maxRssKb));
        if (s.exitCode != expectedExit) ++wrongExits;
    }
};

// `bare` empty: no bare program makes that connection (TLS).
void Report(const char* name, const Series& korvex, const Series& http, const Series& bare) {
    const double kw = Median(korvex.wall), hw = Median(http.wall);
    const double kc = Median(korvex.cpu), hc = Median(http.cpu);
    const double km = Median(korvex.rss), hm = Median(http.rss);
    std::printf("%s (%zu rounds)\n", name, korvex.wall.size());
    std::printf("  %-26s %10s %10s %12s\n", "median", "wall ms", "CPU ms", "peak RSS KiB");
    std::printf("  %-26s %10.2f %10.2f %12.0f\n", "korvex-check", kw, kc, km);
    std::printf("  %-26s %10.2f %10.2f %12.0f\n", "check_http", hw, hc, hm);
    if (!bare.wall.empty()) {
        const double bw = Median(bare.wall), bc = Median(bare.cpu), bm = Median(bare.rss);
        std::printf("  %-26s %10.2f %10.2f %12.0f\n", "bare Qt connection", bw, bc, bm);
        std::printf("  %-26s %9.2fx %9.2fx %11.2fx   (goal: wall within 2.5x)\n",
                    "korvex-check / check_http", kw / hw, kc / hc, km / hm);
        std::printf("  %-26s %9.2fx %9.2fx %11.2fx\n", "bare Qt / check_http", bw / hw, bc / hc,
                    bm / hm);
        std::printf("  %-26s %9.2fx %9.2fx %11.2fx\n", "korvex-check / bare Qt", kw / bw, kc / bc,
                    km / bm);
    } else {
        std::printf("  %-26s %9.2fx %9.2fx %11.2fx   (goal: wall within 2.5x)\n",
                    "korvex-check / check_http", kw / hw, kc / hc, km / hm);
    }
    if (korvex.wrongExits + http.wrongExits + bare.wrongExits > 0)
        std::printf("  unexpected exit codes: korvex-check %d, check_http %d, bare %d\n",
                    korvex.wrongExits, http.wrongExits, bare.wrongExits);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(20, std::atoi(argv[1])) : 30;
    const QString korvex =
        argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral(KORVEX_CHECK_PROGRAM);
    const QString checkHttp = argc > 3 ? QString::fromLocal8Bit(argv[3])
                                       : QStringLiteral("/usr/lib/nagios/plugins/check_http");
    const QString bare = QStringLiteral(KORVEX_BARE_PROGRAM);
    for (const QString& program : {korvex, checkHttp, bare}) {
        if (!QFileInfo(program).isExecutable()) {
            std::fprintf(stderr, "%s is missing (monitoring-plugins-basic for check_http)\n",
                         qPrintable(program));
            return 1;
        }
    }

    korvex::test::TestCa ca;
    QString why;
    if (!ca.create(&why)) {
        std::fprintf(stderr, "no CA: %s\n", qPrintable(why));
        return 1;
    }
    certFileVariable = "SSL_CERT_FILE=" + QFile::encodeName(ca.trustFile());
    korvex::test::NginxServer nginx;
    nginx.addTlsListener(QStringLiteral("tls"), ca.valid());
    QByteArray page = "<html><body>\n";
    while (page.size() < 8 * 1024) page += "<p>A page of a watched web server.</p>\n";
    page += "</body></html>\n";
    nginx.writeFile(QStringLiteral("index.html"), page);
    if (!nginx.start(&why)) {
        std::fprintf(stderr, "nginx did not start: %s\n", qPrintable(why));
        return 1;
    }
    const korvex::test::HeldPort refused;

    struct Case {
        const char* name;
        quint16 port;
        int exitCode;
        bool tls;
    };
    for (const Case& c :
         {Case{"page of nginx on loopback", nginx.port(), 0, false},
          Case{"page of nginx over TLS (-S)", nginx.tlsPort(QStringLiteral("tls")), 0, true},
          Case{"refused port", refused.port(), 2, false}}) {
        const QString port = QString::number(c.port);
        QStringList korvexArgs{"-H", "127.0.0.1", "-p", port, "-u", "/index.html"};
        QStringList httpArgs{"-H", "127.0.0.1", "-p", port, "-u", "/index.html"};
        if (c.tls) {
            korvexArgs << QStringLiteral("-S");
            httpArgs << QStringLiteral("-S");
        }
        const QStringList bareArgs{"127.0.0.1", port, "/index.html"};
        // Once each first, for the page cache and the loader's.
        RunOnce(korvex, korvexArgs);
        RunOnce(checkHttp, httpArgs);
        if (!c.tls) RunOnce(bare, bareArgs);
        Series k, h, b;
        std::vector<std::function<void()>> turns = {
            [&] { k.add(RunOnce(korvex, korvexArgs), c.exitCode); },
            [&] { h.add(RunOnce(checkHttp, httpArgs), c.exitCode); },
        };
        if (!c.tls) turns.push_back([&] { b.add(RunOnce(bare, bareArgs), c.exitCode); });
        for (int i = 0; i < rounds; ++i) {
            // Who goes first turns round, so none always meets a warmer machine.
            for (size_t t = 0; t < turns.size(); ++t) turns[(i + t) % turns.size()]();
        }
        Report(c.name, k, h, b);
    }
    return 0;
}
