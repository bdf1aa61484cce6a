#include "platform/qt/file_event_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/qt/xdg_folders.h"

namespace korvex {

namespace {

// A copy holds the lock only for one write or one rotation, so it comes
// within milliseconds; one stopped while it holds it must not stall this
// one's window on every line.
bool tryLock(int fd, int operation) {
    for (;;) {
        if (::flock(fd, operation | LOCK_NB) == 0) return true;
        if (errno != EINTR) return false;
    }
}

void sleepFor(int ms) {
    const timespec pause{ms / 1000, long(ms % 1000) * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
}

qint64 monotonicMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / (1000 * 1000);
}

void unlock(int fd) {
    ::flock(fd, LOCK_UN);
}

}  // namespace

QString FileEventLog::defaultPath() {
    return xdgStateHome() + QStringLiteral("/korvex/korvex.log");
}

FileEventLog::FileEventLog(QString path, qint64 maxBytes, int keptFiles, Timing timing)
    : m_path(std::move(path)),
      m_file(QFile::encodeName(m_path)),
      m_maxBytes(maxBytes),
      m_keptFiles(keptFiles < 1 ? 1 : keptFiles),
      m_timing(std::move(timing)) {
    if (!m_timing.sleep) m_timing.sleep = sleepFor;
    if (!m_timing.monotonicMs) m_timing.monotonicMs = monotonicMs;
}

bool FileEventLog::lock(int operation) {
    if (tryLock(m_lockFd, operation)) {
        m_unlockedUntil = -1;
        return true;
    }
    if (m_unlockedUntil >= 0 && m_timing.monotonicMs() < m_unlockedUntil) return false;
    for (int waited = 0; waited < kLockWaitMs; ++waited) {
        m_timing.sleep(1);
        if (tryLock(m_lockFd, operation)) {
            m_unlockedUntil = -1;
            return true;
        }
    }
    m_unlockedUntil = m_timing.monotonicMs() + kUnlockedMs;
    return false;
}

FileEventLog::~FileEventLog() {
    closeFile();
    if (m_lockFd >= 0) ::close(m_lockFd);
}

void FileEventLog::record(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    if (!openLock()) return;
    // Shared: copies write side by side, but none while another rotates.
    const bool locked = lock(LOCK_SH);
    if (!openCurrentFile()) {
        if (locked) unlock(m_lockFd);
        return;
    }
    ssize_t written;
    do {
        written = ::write(m_fd, bytes.constData(), size_t(bytes.size()));
    } while (written < 0 && errno == EINTR);
    if (written != ssize_t(bytes.size())) {
        const int error = written < 0 ? errno : ENOSPC;
        // Part of the line went in (the disk is full): the file is cut back
        // to where this write began, which the append left the offset past,
        // so that the next line does not join a torn one.
        if (written > 0) {
            const off_t end = ::lseek(m_fd, 0, SEEK_CUR);
            if (end < written || ::ftruncate(m_fd, end - written) != 0)
                reportOnce(QStringLiteral("cannot take back a torn line of"), errno);
        }
        reportOnce(QStringLiteral("cannot write to"), error);
    }
    struct stat file {};
    const bool full = ::fstat(m_fd, &file) == 0 && file.st_size > m_maxBytes;
    if (locked) unlock(m_lockFd);
    if (full) rotate();
}

bool FileEventLog::openLock() {
    if (m_lockFd >= 0) return true;
    if (!makePrivateFolders(QFileInfo(m_path).path())) {
        reportOnce(QStringLiteral("cannot make the folder of"), errno);
        return false;
    }
    m_lockFd = ::open((m_file + ".lock").constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_lockFd < 0) {
        reportOnce(QStringLiteral("cannot open the lock file of"), errno);
        return false;
    }
    return true;
}

// The file now at the path: another copy may have rotated the one this
// copy had open.
bool FileEventLog::openCurrentFile() {
    if (m_fd >= 0) {
        struct stat named {
        }, held{};
        if (::stat(m_file.constData(), &named) == 0 && ::fstat(m_fd, &held) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino)
            return true;
        closeFile();
    }
    m_fd = ::open(m_file.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        reportOnce(QStringLiteral("cannot open"), errno);
        return false;
    }
    return true;
}

void FileEventLog::rotate() {
    if (!lock(LOCK_EX)) return;
    // Another copy may have rotated since this one saw the file full.
    struct stat named {};
    if (::stat(m_file.constData(), &named) == 0 && named.st_size > m_maxBytes) {
        for (int n = m_keptFiles - 1; n >= 1; --n) {
            const QByteArray from = m_file + '.' + QByteArray::number(n);
            const QByteArray to = m_file + '.' + QByteArray::number(n + 1);
            if (::rename(from.constData(), to.constData()) != 0 && errno != ENOENT)
                reportOnce(QStringLiteral("cannot rotate"), errno);
        }
        if (::rename(m_file.constData(), (m_file + ".1").constData()) != 0)
            reportOnce(QStringLiteral("cannot rotate"), errno);
        closeFile();
    }
    unlock(m_lockFd);
}

void FileEventLog::closeFile() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

void FileEventLog::reportOnce(const QString& what, int error) {
    if (m_reported) return;
    m_reported = true;
    const QString text = QStringLiteral(
                             "Korvex Web Checker: %1 the event log %2: %3; "
                             "checks and alarms go on without it\n")
                             .arg(what, m_path, QString::fromLocal8Bit(std::strerror(error)));
    std::fputs(text.toLocal8Bit().constData(), stderr);
}

}  // namespace korvex
