#include <QtTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

// On a 192-dpi screen the windows scale as a whole. The three windows are
// laid out by a helper process once at scale 1 and once at scale 2 (the
// scale factor is fixed when a process starts), and every control of one
// run is held against the same control of the other, in device pixels.
class HighDpiLayoutTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void bothScalesShowTheSameControls();
    void controlKeepsItsPlaceAtTwiceTheScale_data();
    void controlKeepsItsPlaceAtTwiceTheScale();
    void captionFitsItsControl_data();
    void captionFitsItsControl();

private:
    // window.name -> the control as the helper saw it
    QMap<QString, QJsonObject> m_controls[2];
};

namespace {

const QString kHelper = QStringLiteral(KORVEX_BINARY_DIR "/tests/window_geometry");

QRect deviceRect(const QJsonObject& o) {
    return QRect(o["x"].toInt(), o["y"].toInt(), o["width"].toInt(), o["height"].toInt());
}

QString controlKey(const QJsonObject& o) {
    return o["window"].toString() + QLatin1Char('.') + o["name"].toString();
}

}  // namespace

void HighDpiLayoutTest::initTestCase() {
    for (int i = 0; i < 2; ++i) {
        QProcess helper;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(i + 1));
        env.remove(QStringLiteral("QT_SCREEN_SCALE_FACTORS"));
        env.remove(QStringLiteral("QT_AUTO_SCREEN_SCALE_FACTOR"));
        helper.setProcessEnvironment(env);
        helper.start(kHelper, {});
        QVERIFY2(helper.waitForFinished(60000), "the layout helper did not finish");
        QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
        QCOMPARE(helper.exitCode(), 0);
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(helper.readAllStandardOutput(), &error);
        QVERIFY2(doc.isArray(), qPrintable(error.errorString()));
        for (const QJsonValue& v : doc.array()) {
            const QJsonObject o = v.toObject();
            QCOMPARE(o["ratio"].toDouble(), double(i + 1));
            m_controls[i].insert(controlKey(o), o);
        }
    }
}

void HighDpiLayoutTest::bothScalesShowTheSameControls() {
    QCOMPARE(m_controls[1].keys(), m_controls[0].keys());
    // The three windows with their controls: a short list would prove little.
    for (const char* key : {"main.main_form", "main.client_area", "main.menu_bar", "main.ConnBot",
                            "main.Label3", "ver.Ver_Form", "ver.OK_Bot", "option.Option_Form",
                            "option.comPortSet", "option.Command1"})
        QVERIFY2(m_controls[0].contains(QLatin1String(key)), key);
    QVERIFY(m_controls[0].size() > 70);
}

void HighDpiLayoutTest::controlKeepsItsPlaceAtTwiceTheScale_data() {
    QTest::addColumn<QRect>("atOne");
    QTest::addColumn<QRect>("atTwo");
    for (auto it = m_controls[0].cbegin(); it != m_controls[0].cend(); ++it) {
        QTest::newRow(qPrintable(it.key()))
            << deviceRect(it.value()) << deviceRect(m_controls[1].value(it.key()));
    }
}

void HighDpiLayoutTest::controlKeepsItsPlaceAtTwiceTheScale() {
    QFETCH(QRect, atOne);
    QFETCH(QRect, atTwo);
    QVERIFY(atOne.isValid());
    // Place within its window and size, both doubled: nothing moved against
    // the others, nothing kept its size in pixels.
    QCOMPARE(atTwo, QRect(atOne.topLeft() * 2, atOne.size() * 2));
}

void HighDpiLayoutTest::captionFitsItsControl_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("needed");
    QTest::addColumn<double>("room");
    for (int i = 0; i < 2; ++i) {
        for (const QJsonObject& o : std::as_const(m_controls[i])) {
            if (!o.contains("needed")) continue;
            QTest::addRow("scale %d: %s", i + 1, qPrintable(controlKey(o)))
                << o["text"].toString() << o["needed"].toDouble() << o["room"].toDouble();
        }
    }
}

void HighDpiLayoutTest::captionFitsItsControl() {
    QFETCH(QString, text);
    QFETCH(double, needed);
    QFETCH(double, room);
    QVERIFY2(needed <= room, qPrintable(QStringLiteral("\"%1\" needs %2 device pixels, has %3")
                                            .arg(text)
                                            .arg(needed)
                                            .arg(room)));
}

QTEST_GUILESS_MAIN(HighDpiLayoutTest)
#include "test_high_dpi_layout.moc"
