#include "support/pulse_server.h"

#include <sys/prctl.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <csignal>

namespace korvex::test {

namespace {

const QString kSink = QStringLiteral("korvex_test");
// The marker's samples reach this share of full scale at once; a theme's
// sounds stay far below it.
constexpr double kMarkerThreshold = 0.8;
// Kept clear of the marker's start when measuring what came before it.
constexpr qint64 kMarginFrames = PulseServer::kRate / 200;

// A helper process ends with the test, even one that is killed.
void endWithParent(QProcess& process) {
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

void end(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

bool fail(QString* why, const QString& text) {
    if (why) *why = text;
    return false;
}

double figure(const QString& stat, const char* label) {
    const QRegularExpression re(QStringLiteral("^%1:\\s*(\\S+)").arg(QLatin1String(label)),
                                QRegularExpression::MultilineOption);
    bool ok = false;
    const double value = re.match(stat).captured(1).toDouble(&ok);
    return ok ? value : -1;
}

SoundLevel sox(const QStringList& input, const QStringList& effects = {}) {
    QProcess sox;
    sox.start(QStringLiteral("sox"), input + QStringList{"-n"} + effects + QStringList{"stat"});
    SoundLevel level;
    if (!sox.waitForFinished(30000)) {
        sox.kill();
        return level;
    }
    // stat writes its figures to stderr.
    level.soxStat = QString::fromUtf8(sox.readAllStandardError()).trimmed();
    level.maximum = figure(level.soxStat, "Maximum amplitude");
    level.rms = figure(level.soxStat, "RMS\\s+amplitude");
    return level;
}

}  // namespace

PulseServer::PulseServer() = default;

PulseServer::~PulseServer() {
    end(m_recorder);
    stop();
}

QString PulseServer::address() const {
    return QStringLiteral("unix:") + m_dir.filePath(QStringLiteral("native"));
}

void PulseServer::addTo(QProcessEnvironment& env) const {
    env.insert(QStringLiteral("PULSE_SERVER"), address());
    env.remove(QStringLiteral("PULSE_SINK"));
}

QString PulseServer::recordingFile() const {
    return m_dir.filePath(QStringLiteral("sink.raw"));
}

bool PulseServer::start(QString* why) {
    for (const char* tool : {"pulseaudio", "parec", "paplay", "sox"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            return fail(why, QStringLiteral("%1 is missing: run scripts/setup.sh").arg(tool));
    if (!m_dir.isValid()) return fail(why, QStringLiteral("no temporary folder"));
    // Its own home and runtime folder: nothing of the user's server or
    // settings is read or touched, by root or anyone else.
    const QString home = m_dir.filePath(QStringLiteral("home"));
    const QString runtime = m_dir.filePath(QStringLiteral("runtime"));
    QDir().mkpath(home);
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/.local/state"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    for (const char* name : {"PULSE_SERVER", "PULSE_SINK", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY"})
        env.remove(QLatin1String(name));
    m_server.setProcessEnvironment(env);
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    endWithParent(m_server);
    const QString socket = m_dir.filePath(QStringLiteral("native"));
    QFile::remove(socket);
    // -n: none of the system's start-up script (no card detection, no
    // suspending idle sinks); --system=false and no pid file, so root runs
    // it as a user's server and two tests at once do not meet.
    m_server.start(
        QStringLiteral("pulseaudio"),
        {"-n", "--daemonize=no", "--system=false", "--use-pid-file=no", "--exit-idle-time=-1",
         "--realtime=no", "--high-priority=no", "--log-target=stderr", "--log-level=error", "-L",
         QStringLiteral("module-null-sink sink_name=%1 rate=%2 channels=%3")
             .arg(kSink)
             .arg(kRate)
             .arg(kChannels),
         "-L",
         QStringLiteral("module-native-protocol-unix socket=%1 auth-anonymous=1").arg(socket)});
    if (!m_server.waitForStarted(10000))
        return fail(why, QStringLiteral("pulseaudio did not start"));
    const bool up = QTest::qWaitFor(
        [&] { return QFileInfo::exists(socket) || m_server.state() != QProcess::Running; }, 15000);
    if (!up || m_server.state() != QProcess::Running)
        return fail(why, QStringLiteral("pulseaudio did not come up: ") +
                             QString::fromUtf8(m_server.readAll()));
    // The socket is there once its module is loaded; a client's round trip
    // says the server answers.
    QProcess info;
    info.start(QStringLiteral("pactl"), {QStringLiteral("--server=") + address(), "info"});
    if (!info.waitForFinished(15000) || info.exitCode() != 0)
        return fail(why, QStringLiteral("pulseaudio does not answer: ") +
                             QString::fromUtf8(info.readAllStandardError()));
    // The marker: a square wave near full scale.
    m_markerFile = m_dir.filePath(QStringLiteral("marker.wav"));
    QProcess sox;
    sox.start(QStringLiteral("sox"),
              {"-n", "-r", QString::number(kRate), "-c", QString::number(kChannels), "-b", "16",
               m_markerFile, "synth", "0.3", "square", "1000", "vol", "0.95"});
    if (!sox.waitForFinished(15000) || sox.exitCode() != 0)
        return fail(why, QStringLiteral("sox made no marker: ") +
                             QString::fromUtf8(sox.readAllStandardError()));
    return true;
}

void PulseServer::stop() {
    end(m_server);
}

bool PulseServer::startRecording(QString* why) {
    end(m_recorder);
    QFile::remove(recordingFile());
    m_recorder.setStandardOutputFile(recordingFile());
    m_recorder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    endWithParent(m_recorder);
    // A short fragment: the recording lags the sink by little.
    m_recorder.start(
        QStringLiteral("parec"),
        {QStringLiteral("--server=") + address(),
         QStringLiteral("--device=") + kSink + QStringLiteral(".monitor"), "--format=s16le",
         QStringLiteral("--rate=%1").arg(kRate), QStringLiteral("--channels=%1").arg(kChannels),
         "--latency-msec=10", "--raw"});
    if (!m_recorder.waitForStarted(10000)) return fail(why, QStringLiteral("parec did not start"));
    // An idle null sink plays silence: bytes in the file say it records.
    const bool live = QTest::qWaitFor(
        [&] {
            return QFileInfo(recordingFile()).size() >= kFrameBytes * kRate / 20 ||
                   m_recorder.state() != QProcess::Running;
        },
        15000);
    if (!live || m_recorder.state() != QProcess::Running)
        return fail(why, QStringLiteral("parec records nothing"));
    return true;
}

bool PulseServer::waitUntilQuiet(QString* why) {
    QString inputs;
    const bool quiet = QTest::qWaitFor(
        [&] {
            QProcess list;
            list.start(QStringLiteral("pactl"),
                       {QStringLiteral("--server=") + address(), "list", "short", "sink-inputs"});
            if (!list.waitForFinished(15000) || list.exitCode() != 0) return false;
            inputs = QString::fromUtf8(list.readAllStandardOutput()).trimmed();
            return inputs.isEmpty();
        },
        15000);
    if (!quiet) return fail(why, QStringLiteral("the sink still plays: ") + inputs);
    return true;
}

void PulseServer::stopRecording() {
    end(m_recorder);
}

qint64 PulseServer::findMarker() const {
    QFile file(recordingFile());
    if (!file.open(QIODevice::ReadOnly)) return -1;
    const QByteArray data = file.readAll();
    const auto* samples = reinterpret_cast<const qint16*>(data.constData());
    const qint64 count = data.size() / 2;
    const int threshold = int(kMarkerThreshold * 32768);
    for (qint64 i = 0; i < count; ++i)
        if (qAbs(int(samples[i])) >= threshold) return (i / kChannels) * kFrameBytes;
    return -1;
}

qint64 PulseServer::playMarkerAndFind(QString* why) {
    QProcess play;
    play.start(QStringLiteral("paplay"), {QStringLiteral("--server=") + address(),
                                          QStringLiteral("--device=") + kSink, m_markerFile});
    if (!play.waitForFinished(15000) || play.exitCode() != 0) {
        play.kill();
        if (why) *why = QStringLiteral("paplay did not play the marker");
        return -1;
    }
    qint64 at = -1;
    if (!QTest::qWaitFor([&] { return (at = findMarker()) >= 0; }, 15000)) {
        if (why) *why = QStringLiteral("the marker never reached the recording");
        return -1;
    }
    return at;
}

SoundLevel PulseServer::levelBefore(qint64 bytes) const {
    const qint64 frames = bytes / kFrameBytes - kMarginFrames;
    if (frames <= 0) return {};
    return sox({"-t", "raw", "-r", QString::number(kRate), "-e", "signed-integer", "-b", "16", "-c",
                QString::number(kChannels), recordingFile()},
               {"trim", "0", QStringLiteral("%1s").arg(frames)});
}

SoundLevel PulseServer::levelOf(const QString& file) {
    return sox({file});
}

}  // namespace korvex::test
