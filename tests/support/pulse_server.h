#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

namespace korvex::test {

// Loudness of a stretch of recording, as sox measures it.
struct SoundLevel {
    double maximum = -1;  // maximum amplitude, 0..1
    double rms = -1;      // RMS amplitude
    QString soxStat;      // sox's own lines, for the log
};

// A PulseAudio server of the test's own: no sound card, one null sink, its
// socket in a temporary folder, clients admitted without a cookie. Records
// what the sink plays from its monitor and measures it with sox. Works the
// same for root and for other users.
class PulseServer {
public:
    static constexpr int kRate = 44100;
    static constexpr int kChannels = 2;
    static constexpr int kFrameBytes = 2 * kChannels;  // s16le

    PulseServer();
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // Starts the server and waits until it takes clients. On failure says why.
    bool start(QString* why = nullptr);
    // Ends it (the sound server going away).
    void stop();
    bool running() const { return m_server.state() == QProcess::Running; }

    // "unix:/path/native": for PULSE_SERVER.
    QString address() const;
    // Points a client's environment at this server alone.
    void addTo(QProcessEnvironment& env) const;

    // Waits until nothing plays on the sink any more.
    bool waitUntilQuiet(QString* why = nullptr);

    // Starts recording the sink's monitor, raw s16le stereo at kRate, into
    // a file of the server's folder.
    bool startRecording(QString* why = nullptr);
    // Plays the marker through the sink and waits until the recording holds
    // its start; returns the byte offset where it starts, -1 if it never came.
    // The marker is louder than any theme sound, so everything before it is
    // what others played.
    qint64 playMarkerAndFind(QString* why = nullptr);
    // Stops the recording.
    void stopRecording();
    QString recordingFile() const;

    // sox's measure of the first `bytes` of the recording.
    SoundLevel levelBefore(qint64 bytes) const;
    // sox's measure of a sound file.
    static SoundLevel levelOf(const QString& file);

private:
    qint64 findMarker() const;

    QTemporaryDir m_dir;
    QProcess m_server;
    QProcess m_recorder;
    QString m_markerFile;
};

}  // namespace korvex::test
