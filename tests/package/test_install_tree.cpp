#include <QtTest>

#include <unistd.h>

#include <QDirIterator>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include "shared/version.h"
#include "support/desktop_entry.h"

using namespace korvex::test;

// What `cmake --install` puts under the prefix, and that the desktop's own
// tools accept the menu entry and the AppStream data.
class InstallTreeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void fileStandsInItsPlace_data();
    void fileStandsInItsPlace();
    void checkIsLinkedFromTheEnginesPluginFolder();
    void desktopEntryIsAcceptedByDesktopFileValidate();
    void desktopEntryNamesAndStartsTheProgram_data();
    void desktopEntryNamesAndStartsTheProgram();
    void desktopEntryLetsSeveralCopiesRun_data();
    void desktopEntryLetsSeveralCopiesRun();
    void metainfoIsAcceptedByAppstreamcli();
    void metainfoNamesTheEntryTheScreenshotAndTheRelease();

private:
    QString installed(const QString& path) const { return m_prefix + QLatin1Char('/') + path; }
    QString desktopFile() const;
    QString metainfoFile() const;

    QTemporaryDir m_dir;
    QString m_prefix;
};

namespace {

const QString kAppId = QStringLiteral("com.halvorn.korvex.webchecker");

// Runs a tool to its end; its exit code, its stdout and stderr together.
int Run(const QString& program, const QStringList& arguments, QString* output) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        *output = program + QStringLiteral(" did not finish");
        return -1;
    }
    *output = QString::fromUtf8(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

}  // namespace

QString InstallTreeTest::desktopFile() const {
    return installed(QStringLiteral("share/applications/%1.desktop").arg(kAppId));
}

QString InstallTreeTest::metainfoFile() const {
    return installed(QStringLiteral("share/metainfo/%1.metainfo.xml").arg(kAppId));
}

void InstallTreeTest::initTestCase() {
    for (const char* tool : {"desktop-file-validate", "appstreamcli"})
        QVERIFY2(!QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty(),
                 qPrintable(QStringLiteral("%1 is missing: run scripts/setup.sh").arg(tool)));
    QVERIFY(m_dir.isValid());
    m_prefix = m_dir.filePath(QStringLiteral("usr"));
    QString output;
    QCOMPARE(Run(QStringLiteral(KORVEX_CMAKE_COMMAND),
                 {"--install", KORVEX_BINARY_DIR, "--prefix", m_prefix}, &output),
             0);
}

void InstallTreeTest::fileStandsInItsPlace_data() {
    QTest::addColumn<QString>("path");  // under the prefix
    QTest::addColumn<bool>("executable");
    QTest::addColumn<int>("pixels");  // an icon's width and height; 0 for other files

    QTest::newRow("program") << "bin/korvex-web-checker" << true << 0;
    QTest::newRow("check for monitoring engines") << "bin/korvex-check" << true << 0;
    QTest::newRow("menu entry") << "share/applications/" + kAppId + ".desktop" << false << 0;
    QTest::newRow("AppStream data") << "share/metainfo/" + kAppId + ".metainfo.xml" << false << 0;
    QTest::newRow("scalable icon")
        << "share/icons/hicolor/scalable/apps/" + kAppId + ".svg" << false << 0;
    for (const int size : {16, 24, 32, 48, 64}) {
        QTest::addRow("%dx%d icon", size, size)
            << QStringLiteral("share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(kAppId)
            << false << size;
    }
    QTest::newRow("manual page") << "share/man/man1/korvex-web-checker.1.gz" << false << 0;
    QTest::newRow("check's manual page") << "share/man/man1/korvex-check.1.gz" << false << 0;
    // Beside the prefix that ends in /usr, as /etc is beside /usr.
    QTest::newRow("Nagios commands") << "../etc/nagios-plugins/config/korvex.cfg" << false << 0;
    QTest::newRow("Icinga 2 command")
        << "share/icinga2/include/plugins-contrib.d/korvex.conf" << false << 0;
    QTest::newRow("copyright") << "share/doc/korvex-web-checker/copyright" << false << 0;
    QTest::newRow("changelog") << "share/doc/korvex-web-checker/changelog.gz" << false << 0;
}

void InstallTreeTest::fileStandsInItsPlace() {
    QFETCH(QString, path);
    QFETCH(bool, executable);
    QFETCH(int, pixels);

    const QFileInfo file(installed(path));
    QVERIFY2(file.isFile(), qPrintable(path + " is not installed"));
    QVERIFY(file.size() > 0);
    const QFile::Permissions readable = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
    const QFile::Permissions runnable = QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    QCOMPARE(file.permissions() & (readable | runnable | QFile::WriteGroup | QFile::WriteOther),
             executable ? readable | runnable : readable);
    if (pixels > 0) {
        QImageReader icon(file.filePath());
        QCOMPARE(icon.format(), QByteArray("png"));
        QCOMPARE(icon.size(), QSize(pixels, pixels));
    }
}

void InstallTreeTest::checkIsLinkedFromTheEnginesPluginFolder() {
    const QString link = installed(QStringLiteral("lib/nagios/plugins/korvex-check"));
    const QFileInfo info(link);
    QVERIFY2(info.isSymLink(), qPrintable(link + " is not a link"));
    // Relative, so that it holds wherever the tree is put.
    char target[4096] = {};
    const ssize_t n = ::readlink(QFile::encodeName(link).constData(), target, sizeof target - 1);
    QCOMPARE(QString::fromLocal8Bit(target, int(qMax<ssize_t>(n, 0))),
             QStringLiteral("../../../bin/korvex-check"));
    QCOMPARE(info.canonicalFilePath(),
             QFileInfo(installed(QStringLiteral("bin/korvex-check"))).canonicalFilePath());
    QString output;
    QCOMPARE(Run(link, {"--version"}, &output), 0);
    QCOMPARE(output, QStringLiteral("korvex-check ") + korvex::kAppVersion + u'\n');
}

void InstallTreeTest::desktopEntryIsAcceptedByDesktopFileValidate() {
    QString output;
    const int code = Run(QStringLiteral("desktop-file-validate"), {desktopFile()}, &output);
    qInfo().noquote() << "desktop-file-validate:" << (output.isEmpty() ? "(no output)" : output);
    QCOMPARE(code, 0);
    // Not even a hint.
    QCOMPARE(output, QString());
}

void InstallTreeTest::desktopEntryNamesAndStartsTheProgram_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");  // a regular expression over the whole value

    QTest::newRow("Type") << "Type"
                          << "Application";
    QTest::newRow("Name") << "Name"
                          << "Korvex Web Checker";
    QTest::newRow("Name[ja]") << "Name[ja]"
                              << "Korvex Web チェッカー";
    QTest::newRow("GenericName[ja]") << "GenericName[ja]"
                                     << "Web サーバ監視プログラム";
    QTest::newRow("Comment") << "Comment"
                             << "Watch a web server .*cannot be reached";
    QTest::newRow("Comment[ja]") << "Comment[ja]"
                                 << "Web サーバを監視し.*警報を出します";
    QTest::newRow("Exec: the program, no files") << "Exec"
                                                 << "korvex-web-checker";
    QTest::newRow("Icon: the theme's name") << "Icon" << kAppId;
    QTest::newRow("Terminal") << "Terminal"
                              << "false";
    // The X window's class (its instance name), which docks match windows by.
    QTest::newRow("StartupWMClass") << "StartupWMClass"
                                    << "korvex-web-checker";
    QTest::newRow("Categories") << "Categories"
                                << "Network;Monitor;Qt;";
}

void InstallTreeTest::desktopEntryNamesAndStartsTheProgram() {
    QFETCH(QString, key);
    QFETCH(QString, value);
    const QMap<QString, QString> entry = readDesktopEntry(desktopFile());
    QVERIFY2(entry.contains(key), qPrintable(key + " is missing"));
    const QRegularExpression re(QRegularExpression::anchoredPattern(value));
    QVERIFY2(re.match(entry.value(key)).hasMatch(), qPrintable(key + "=" + entry.value(key)));
}

void InstallTreeTest::desktopEntryLetsSeveralCopiesRun_data() {
    QTest::addColumn<QString>("key");
    // Any of these would have the desktop hand a second start to the first
    // copy (over D-Bus) or refuse it, instead of starting another.
    QTest::newRow("no D-Bus activation") << "DBusActivatable";
    QTest::newRow("no single main window") << "SingleMainWindow";
    QTest::newRow("no GNOME single window") << "X-GNOME-SingleWindow";
    QTest::newRow("no KDE unique application") << "X-KDE-UniqueApplet";
    QTest::newRow("no D-Bus service name") << "X-DBUS-ServiceName";
}

void InstallTreeTest::desktopEntryLetsSeveralCopiesRun() {
    QFETCH(QString, key);
    const QMap<QString, QString> entry = readDesktopEntry(desktopFile());
    QVERIFY(!entry.isEmpty());
    QVERIFY2(!entry.contains(key), qPrintable(key + "=" + entry.value(key)));
}

void InstallTreeTest::metainfoIsAcceptedByAppstreamcli() {
    QString output;
    const int code =
        Run(QStringLiteral("appstreamcli"),
            {"validate", "--no-net", "--strict", "--pedantic", metainfoFile()}, &output);
    qInfo().noquote() << "appstreamcli validate:" << output.trimmed();
    QCOMPARE(code, 0);
    // --pedantic shows the least hint; there is none.
    const QRegularExpression issue(QStringLiteral("^[EWIP]: "),
                                   QRegularExpression::MultilineOption);
    QVERIFY2(!issue.match(output).hasMatch(), qPrintable(output));
}

void InstallTreeTest::metainfoNamesTheEntryTheScreenshotAndTheRelease() {
    QFile file(metainfoFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QMap<QString, QString> texts;  // element path (with xml:lang) -> text
    QXmlStreamAttributes image, release;
    QStringList path;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            QString step = xml.name().toString();
            const QString lang = xml.attributes().value(QStringLiteral("xml:lang")).toString();
            if (!lang.isEmpty()) step += QLatin1Char('@') + lang;
            path << step;
            if (step == QLatin1String("image")) image = xml.attributes();
            if (step == QLatin1String("release")) release = xml.attributes();
        } else if (xml.isEndElement()) {
            path.removeLast();
        } else if (xml.isCharacters() && !xml.isWhitespace()) {
            texts[path.join(QLatin1Char('/'))] += xml.text().toString().trimmed();
        }
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));

    QCOMPARE(texts.value("component/id"), kAppId);
    QCOMPARE(texts.value("component/launchable"), kAppId + ".desktop");
    QCOMPARE(texts.value("component/name"), QStringLiteral("Korvex Web Checker"));
    QCOMPARE(texts.value("component/name@ja"), QStringLiteral("Korvex Web チェッカー"));
    QVERIFY(!texts.value("component/summary@ja").isEmpty());
    QCOMPARE(texts.value("component/provides/binary"), QStringLiteral("korvex-web-checker"));

    // The screenshot is the one in the repository, as served from the homepage.
    const QString url = texts.value("component/screenshots/screenshot/image");
    QVERIFY2(url.startsWith("https://") && url.endsWith("/screenshots/main-window.png"),
             qPrintable(url));
    const QSize shot =
        QImageReader(QStringLiteral(KORVEX_SOURCE_DIR "/data/screenshots/main-window.png")).size();
    QVERIFY(shot.isValid());
    QCOMPARE(image.value("width").toInt(), shot.width());
    QCOMPARE(image.value("height").toInt(), shot.height());

    QCOMPARE(release.value("version").toString(), korvex::kAppVersion);
    QVERIFY2(QDate::fromString(release.value("date").toString(), Qt::ISODate).isValid(),
             qPrintable(release.value("date").toString()));
}

QTEST_GUILESS_MAIN(InstallTreeTest)
#include "test_install_tree.moc"
