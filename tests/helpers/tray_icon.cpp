// A status icon alone, for the tray fixture's test: shows a QSystemTrayIcon
// with the tool tip given, prints "activated" when the icon is activated,
// and takes commands on standard input, one a line: "tooltip TEXT". Ends at
// the end of its input; exits 2 when the desktop has no tray.
#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: tray_icon TOOLTIP\n");
        return 1;
    }
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        std::fprintf(stderr, "no system tray on this desktop\n");
        return 2;
    }
    QPixmap picture(22, 22);
    picture.fill(Qt::red);
    QSystemTrayIcon icon{QIcon(picture)};
    icon.setToolTip(QString::fromLocal8Bit(argv[1]));
    QObject::connect(&icon, &QSystemTrayIcon::activated, [] {
        std::puts("activated");
        std::fflush(stdout);
    });
    icon.show();

    QByteArray input;
    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            commands.setEnabled(false);
            app.quit();
            return;
        }
        input.append(buffer, got);
        qsizetype end;
        while ((end = input.indexOf('\n')) >= 0) {
            const QByteArray line = input.left(end);
            input.remove(0, end + 1);
            if (line.startsWith("tooltip ")) icon.setToolTip(QString::fromUtf8(line.mid(8)));
        }
    });
    return app.exec();
}
