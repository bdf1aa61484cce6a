#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

#include "platform/event_log.h"

namespace korvex {

// The event log as a file that every copy of the program appends to. Each
// line goes out in one write() to a file opened for appending, so lines of
// several copies never interleave. Past `maxBytes` the file is rotated:
// korvex.log becomes korvex.log.1, .1 becomes .2, up to `keptFiles` old
// files; an advisory lock on korvex.log.lock beside it makes sure that two
// copies never rotate for the same excess. A log that cannot be written is
// said once on standard error and never stops the program.
//
// A write that the disk cuts short is taken back, so the file never holds
// half a line for the next one to be glued to. A copy stopped while it holds
// the lock costs one wait of about kLockWaitMs: for kUnlockedMs after it the
// lines go out without waiting for the lock (each tries it once, at no
// cost), and the rotation waits for a later line.
class FileEventLog : public EventLog {
public:
    static constexpr qint64 kMaxBytes = 1024 * 1024;
    static constexpr int kKeptFiles = 3;
    static constexpr int kLockWaitMs = 200;
    static constexpr qint64 kUnlockedMs = 10000;

    // How the log waits and tells time; tests count instead of sleeping.
    struct Timing {
        std::function<void(int ms)> sleep;
        std::function<qint64()> monotonicMs;  // never goes back
    };

    // $XDG_STATE_HOME/korvex/korvex.log; ~/.local/state/korvex/korvex.log
    // where XDG_STATE_HOME is unset or not absolute.
    static QString defaultPath();

    explicit FileEventLog(QString path, qint64 maxBytes = kMaxBytes, int keptFiles = kKeptFiles,
                          Timing timing = {});
    ~FileEventLog() override;
    FileEventLog(const FileEventLog&) = delete;
    FileEventLog& operator=(const FileEventLog&) = delete;

    void record(const QString& line) override;

    QString path() const { return m_path; }

private:
    // Takes the lock, waiting at most kLockWaitMs, or at once only while
    // another copy was found holding it lately.
    bool lock(int operation);
    bool openLock();
    bool openCurrentFile();
    void rotate();
    void closeFile();
    void reportOnce(const QString& what, int error);

    QString m_path;
    QByteArray m_file;  // m_path as the system names it
    qint64 m_maxBytes;
    int m_keptFiles;
    int m_fd = -1;
    int m_lockFd = -1;
    bool m_reported = false;
    Timing m_timing;
    // Until then a held lock is not waited for.
    qint64 m_unlockedUntil = -1;
};

}  // namespace korvex
