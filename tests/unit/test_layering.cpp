#include <QtTest>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

// The layers as the build has them: the logic library stands on Qt Core and
// the C++ library alone, and within it each area includes only the areas
// below it; the windows' library links only what its sources use. The
// libraries' sources and link lines come from the build (layering.txt).

namespace {

const QString kSourceDir = QStringLiteral(KORVEX_SOURCE_DIR);

// The areas of the logic, lowest first: each may include the ones before it.
const QStringList kLogicAreas = {QStringLiteral("src/platform"), QStringLiteral("src/shared"),
                                 QStringLiteral("src/settings"), QStringLiteral("src/alarm"),
                                 QStringLiteral("src/check")};

struct Build {
    QString qtHeaders;                    // the folder holding QtCore, QtWidgets, ...
    QString cxxHeaders;                   // the C++ library's own folder
    QHash<QString, QStringList> sources;  // library -> its files, from the source folder
    QHash<QString, QStringList> links;    // library -> what it links directly
};

Build readBuild() {
    Build build;
    QFile file(QStringLiteral(KORVEX_BINARY_DIR "/layering.txt"));
    if (!file.open(QIODevice::ReadOnly)) qFatal("no layering.txt in the build folder");
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0) continue;
        const QString key = line.left(eq);
        const QStringList values = line.mid(eq + 1).split(u';', Qt::SkipEmptyParts);
        if (key == QLatin1String("qt_headers")) build.qtHeaders = values.value(0);
        if (key == QLatin1String("cxx_headers")) build.cxxHeaders = values.value(0);
        if (key.endsWith(QLatin1String(".sources"))) {
            QStringList& files = build.sources[key.chopped(8)];
            for (const QString& path : values) {
                // Only what the project writes: no generated file, no resource.
                const QString relative = QDir(kSourceDir).relativeFilePath(path);
                if (relative.startsWith(QLatin1String("src/")) &&
                    (relative.endsWith(QLatin1String(".h")) ||
                     relative.endsWith(QLatin1String(".h.in")) ||
                     relative.endsWith(QLatin1String(".cpp")))) {
                    files << relative;
                }
            }
        }
        if (key.endsWith(QLatin1String(".links"))) build.links[key.chopped(6)] = values;
    }
    return build;
}

const Build& build() {
    static const Build b = readBuild();
    return b;
}

struct Include {
    bool angled = false;
    QString name;
    // Spelled by a macro (#include HEADER): what it names is the
    // preprocessor's to know, not the checker's.
    bool macro = false;
};

QList<Include> includesOf(const QString& text) {
    static const QRegularExpression line(
        QStringLiteral("^\\s*#\\s*include\\s*(?:([<\"])([^>\"]+)[>\"]|([^\\s<\"].*))"),
        QRegularExpression::MultilineOption);
    QList<Include> includes;
    for (auto it = line.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.capturedLength(3) > 0) {
            includes.append({false, m.captured(3).trimmed(), true});
            continue;
        }
        includes.append({m.captured(1) == QLatin1String("<"), m.captured(2).trimmed()});
    }
    return includes;
}

QString readSource(const QString& relative) {
    QFile file(kSourceDir + u'/' + relative);
    if (!file.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(file.readAll());
}

// The Qt module ("Widgets") whose header `name` is, in any of the spellings
// the include path lets through: <QtWidgets/QLabel>, <QLabel>, <QtWidgets>,
// "qlabel.h". Empty when it is none of Qt's.
QString qtModuleOf(const QString& name) {
    const QDir root(build().qtHeaders);
    const qsizetype slash = name.indexOf(u'/');
    if (slash > 0) {
        const QString folder = name.left(slash);
        if (folder.startsWith(QLatin1String("Qt")) && root.exists(name)) return folder.mid(2);
        return QString();
    }
    for (const QString& folder : root.entryList({QStringLiteral("Qt*")}, QDir::Dirs)) {
        if (QFileInfo::exists(root.filePath(folder + u'/' + name))) return folder.mid(2);
    }
    return QString();
}

bool isStandardHeader(const QString& name) {
    return QFileInfo(build().cxxHeaders + u'/' + name).isFile();
}

// Where a quoted include of `from` leads inside the project, as the
// compiler looks: beside the including file, then from src/. Empty when it
// is no file of the project.
QString projectFileOf(const QString& from, const QString& name) {
    const QDir root(kSourceDir);
    for (const QString& base : {QFileInfo(from).path(), QStringLiteral("src")}) {
        const QString candidate = QDir::cleanPath(base + u'/' + name);
        if (QFileInfo(root.filePath(candidate)).isFile()) return candidate;
        // A header the build makes from a template of the project's.
        if (QFileInfo(root.filePath(candidate + QStringLiteral(".in"))).isFile())
            return candidate + QStringLiteral(".in");
    }
    return QString();
}

QString areaOf(const QString& file) {
    for (const QString& area :
         {QStringLiteral("src/platform/qt"), QStringLiteral("src/ui"), QStringLiteral("src/app")}) {
        if (file.startsWith(area + u'/')) return area;
    }
    for (const QString& area : kLogicAreas) {
        if (file.startsWith(area + u'/')) return area;
    }
    return QFileInfo(file).path();
}

// Why the logic file `from` may not include `include`, or empty when it may.
QString verdict(const QString& from, const Include& include) {
    if (include.macro) return QStringLiteral("spelled by a macro, which this check cannot follow");
    const QString project = include.angled ? QString() : projectFileOf(from, include.name);
    if (project.isEmpty()) {
        const QString module = qtModuleOf(include.name);
        if (module == QLatin1String("Core")) return QString();
        if (!module.isEmpty()) {
            return QStringLiteral("a header of Qt %1; the logic stands on Qt Core alone")
                .arg(module);
        }
        if (isStandardHeader(include.name)) return QString();
        return QStringLiteral("neither Qt Core's nor the C++ library's");
    }
    const QString area = areaOf(project);
    const qsizetype to = kLogicAreas.indexOf(area);
    if (to < 0) return QStringLiteral("a header of %1, above the logic").arg(area);
    const qsizetype own = kLogicAreas.indexOf(areaOf(from));
    if (to > own) return QStringLiteral("a header of %1, above %2").arg(area, areaOf(from));
    return QString();
}

// Every header of the project that `file` reaches through its includes.
QStringList reachedHeaders(const QString& file) {
    QStringList reached;
    QStringList pending = {file};
    while (!pending.isEmpty()) {
        const QString next = pending.takeFirst();
        for (const Include& include : includesOf(readSource(next))) {
            if (include.angled) continue;
            const QString header = projectFileOf(next, include.name);
            if (header.isEmpty() || header == file || reached.contains(header)) continue;
            reached << header;
            pending << header;
        }
    }
    return reached;
}

// Why korvex-check's file `from` may not include `include`, or empty when it
// may: it runs where no display is, so nothing of Qt Gui, Qt Widgets or the
// windows may reach it.
QString plugInVerdict(const QString& from, const Include& include) {
    if (include.macro) return QStringLiteral("spelled by a macro, which this check cannot follow");
    const QString project = include.angled ? QString() : projectFileOf(from, include.name);
    if (project.isEmpty()) {
        const QString module = qtModuleOf(include.name);
        if (module.isEmpty() || module == QLatin1String("Core") ||
            module == QLatin1String("Network"))
            return QString();
        return QStringLiteral("a header of Qt %1; korvex-check needs no display").arg(module);
    }
    const QString area = areaOf(project);
    if (area == QLatin1String("src/ui") || area == QLatin1String("src/app"))
        return QStringLiteral("a header of %1, the windows' part").arg(area);
    return QString();
}

}  // namespace

class LayeringTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void checkerRefusesEveryForbiddenSpelling_data();
    void checkerRefusesEveryForbiddenSpelling();
    void logicFileIncludesOnlyQtCoreAndLowerAreas_data();
    void logicFileIncludesOnlyQtCoreAndLowerAreas();
    void everyHeaderTheLogicReachesIsItsOwn_data();
    void everyHeaderTheLogicReachesIsItsOwn();
    void plugInCheckerRefusesTheWindowsParts_data();
    void plugInCheckerRefusesTheWindowsParts();
    void plugInIncludesNothingOfTheWindows_data();
    void plugInIncludesNothingOfTheWindows();
    void windowsLibraryLinksOnlyWhatItsSourcesUse_data();
    void windowsLibraryLinksOnlyWhatItsSourcesUse();
};

void LayeringTest::initTestCase() {
    QVERIFY2(QFileInfo(build().qtHeaders + QStringLiteral("/QtCore/QString")).isFile(),
             qPrintable(build().qtHeaders));
    QVERIFY2(isStandardHeader(QStringLiteral("algorithm")), qPrintable(build().cxxHeaders));
    QVERIFY(build().sources.value(QStringLiteral("korvex_logic")).size() > 10);
}

void LayeringTest::checkerRefusesEveryForbiddenSpelling_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("refusal");  // a part of the reason; empty: allowed
    const QString check = QStringLiteral("src/check/main_form.cpp");
    const QString platform = QStringLiteral("src/platform/controls.h");
    QTest::newRow("class header") << check << "#include <QLabel>"
                                  << "Qt Widgets";
    QTest::newRow("with its module") << check << "#include <QtWidgets/QLabel>"
                                     << "Qt Widgets";
    QTest::newRow("module header") << check << "#include <QtGui>"
                                   << "Qt Gui";
    QTest::newRow("lower-case file in quotes") << check << "#include \"qlabel.h\""
                                               << "Qt Widgets";
    QTest::newRow("lower-case file with module") << check << "#include <QtNetwork/qtcpsocket.h>"
                                                 << "Qt Network";
    QTest::newRow("blanks after the hash") << check << "#  include <QSerialPort>"
                                           << "Qt SerialPort";
    QTest::newRow("D-Bus") << check << "#include <QDBusConnection>"
                           << "Qt DBus";
    QTest::newRow("Sql") << check << "#include <QSqlDatabase>"
                         << "Qt Sql";
    QTest::newRow("another library") << check << "#include <sqlite3.h>"
                                     << "neither";
    QTest::newRow("a platform implementation") << check << "#include \"platform/qt/qt_timer.h\""
                                               << "src/platform/qt";
    QTest::newRow("a platform implementation, from beside it")
        << platform << "#include \"qt/qt_timer.h\""
        << "src/platform/qt";
    QTest::newRow("a window") << check << "#include \"ui/main_window.h\""
                              << "src/ui";
    QTest::newRow("a window, by a path up") << check << "#include \"../ui/main_window.h\""
                                            << "src/ui";
    QTest::newRow("the alarm from the settings") << "src/settings/option_form.cpp"
                                                 << "#include \"alarm/error_mail.h\""
                                                 << "above";
    QTest::newRow("the check from the alarm") << "src/alarm/error_mail.cpp"
                                              << "#include \"check/main_form.h\""
                                              << "above";
    QTest::newRow("Qt Core") << check << "#include <QString>"
                             << "";
    QTest::newRow("Qt Core with its module") << check << "#include <QtCore/qstring.h>"
                                             << "";
    QTest::newRow("the C++ library") << check << "#include <optional>"
                                     << "";
    QTest::newRow("a lower area") << check << "#include \"alarm/error_mail.h\""
                                  << "";
    QTest::newRow("a macro") << check << "#include KORVEX_WIDGETS_HEADER"
                             << "macro";
    QTest::newRow("a macro of Qt's") << check << "#include QT_STRINGIFY(QtWidgets/QLabel)"
                                     << "macro";
    QTest::newRow("the version the build makes") << check << "#include \"shared/version.h\""
                                                 << "";
}

void LayeringTest::checkerRefusesEveryForbiddenSpelling() {
    QFETCH(QString, from);
    QFETCH(QString, line);
    QFETCH(QString, refusal);
    const QList<Include> includes = includesOf(line);
    QCOMPARE(includes.size(), 1);
    const QString why = verdict(from, includes.first());
    if (refusal.isEmpty()) {
        QVERIFY2(why.isEmpty(), qPrintable(why));
    } else {
        QVERIFY2(why.contains(refusal), qPrintable(QStringLiteral("refused for: ") + why));
    }
}

void LayeringTest::logicFileIncludesOnlyQtCoreAndLowerAreas_data() {
    QTest::addColumn<QString>("file");
    for (const QString& file : build().sources.value(QStringLiteral("korvex_logic")))
        QTest::newRow(qPrintable(file)) << file;
}

void LayeringTest::logicFileIncludesOnlyQtCoreAndLowerAreas() {
    QFETCH(QString, file);
    const QString text = readSource(file);
    QVERIFY2(!text.isEmpty(), qPrintable(file + QStringLiteral(" cannot be read")));
    QStringList faults;
    for (const Include& include : includesOf(text)) {
        const QString why = verdict(file, include);
        if (!why.isEmpty()) faults << include.name + QStringLiteral(": ") + why;
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
}

// A header outside the library's list would escape the check above.
void LayeringTest::everyHeaderTheLogicReachesIsItsOwn_data() {
    logicFileIncludesOnlyQtCoreAndLowerAreas_data();
}

void LayeringTest::everyHeaderTheLogicReachesIsItsOwn() {
    QFETCH(QString, file);
    const QStringList logic = build().sources.value(QStringLiteral("korvex_logic"));
    QStringList strangers;
    for (const QString& header : reachedHeaders(file)) {
        if (!logic.contains(header)) strangers << header;
    }
    QVERIFY2(strangers.isEmpty(), qPrintable(strangers.join(QStringLiteral(", "))));
}

void LayeringTest::plugInCheckerRefusesTheWindowsParts_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("refusal");  // a part of the reason; empty: allowed
    QTest::newRow("Qt Widgets by its module") << "#include <QtWidgets/QApplication>"
                                              << "Qt Widgets";
    QTest::newRow("Qt Widgets by its class") << "#include <QLabel>"
                                             << "Qt Widgets";
    QTest::newRow("Qt Gui") << "#include <QGuiApplication>"
                            << "Qt Gui";
    QTest::newRow("a window") << "#include \"ui/main_window.h\""
                              << "src/ui";
    QTest::newRow("the program") << "#include \"app/program.h\""
                                 << "src/app";
    QTest::newRow("a macro") << "#include KORVEX_HEADER"
                             << "macro";
    QTest::newRow("Qt Network") << "#include <QHostAddress>"
                                << "";
    QTest::newRow("the check") << "#include \"check/check.h\""
                               << "";
    QTest::newRow("the socket") << "#include \"platform/qt/qt_tcp_client.h\""
                                << "";
}

void LayeringTest::plugInCheckerRefusesTheWindowsParts() {
    QFETCH(QString, line);
    QFETCH(QString, refusal);
    const QList<Include> includes = includesOf(line);
    QCOMPARE(includes.size(), 1);
    const QString why = plugInVerdict(QStringLiteral("src/cli/main.cpp"), includes.first());
    if (refusal.isEmpty()) {
        QVERIFY2(why.isEmpty(), qPrintable(why));
    } else {
        QVERIFY2(why.contains(refusal), qPrintable(QStringLiteral("refused for: ") + why));
    }
}

void LayeringTest::plugInIncludesNothingOfTheWindows_data() {
    QTest::addColumn<QString>("file");
    QStringList files = build().sources.value(QStringLiteral("korvex_check_plugin"));
    files << build().sources.value(QStringLiteral("korvex-check"));
    QVERIFY(files.contains(QStringLiteral("src/cli/main.cpp")));
    for (const QString& file : files) QTest::newRow(qPrintable(file)) << file;
}

void LayeringTest::plugInIncludesNothingOfTheWindows() {
    QFETCH(QString, file);
    QStringList faults;
    // Its own files and every header of the project they reach.
    for (const QString& each : QStringList{file} + reachedHeaders(file)) {
        for (const Include& include : includesOf(readSource(each))) {
            const QString why = plugInVerdict(each, include);
            if (!why.isEmpty()) faults << each + QStringLiteral(": ") + include.name + u' ' + why;
        }
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
}

void LayeringTest::windowsLibraryLinksOnlyWhatItsSourcesUse_data() {
    QTest::addColumn<QString>("linked");
    for (const QString& linked : build().links.value(QStringLiteral("korvex_ui")))
        QTest::newRow(qPrintable(linked)) << linked;
}

void LayeringTest::windowsLibraryLinksOnlyWhatItsSourcesUse() {
    QFETCH(QString, linked);
    const QStringList ui = build().sources.value(QStringLiteral("korvex_ui"));
    QVERIFY(!ui.isEmpty());
    const QStringList own = build().sources.value(linked);
    const bool qtModule = linked.startsWith(QLatin1String("Qt6::"));
    QVERIFY2(qtModule || build().sources.contains(linked),
             qPrintable(linked + QStringLiteral(" is neither a Qt module nor a library of ours")));
    for (const QString& file : ui) {
        for (const Include& include : includesOf(readSource(file))) {
            if (qtModule && qtModuleOf(include.name) == linked.mid(5)) return;
            if (!qtModule && !include.angled && own.contains(projectFileOf(file, include.name)))
                return;
        }
    }
    QFAIL(qPrintable(QStringLiteral("no source of korvex_ui includes a header of ") + linked));
}

QTEST_GUILESS_MAIN(LayeringTest)
#include "test_layering.moc"
