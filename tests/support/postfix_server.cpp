/*
 * Runs a real Postfix in a temporary folder: it takes mail over TLS from clients that log in and
 * stores it in maildirs a test can read back. Logins and mailboxes are gathered first; start()
 * turns them into configuration files and a SASL password database, then launches the master on
 * two picked ports. m_masterPid ties starting to stopping: it is set once the master's pid file is
 * read and cleared by stop(), which the destructor calls too. delivered() and undelivered() read
 * the folder itself and ask Postfix nothing.
 */
#include "support/postfix_server.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <algorithm>
#include <csignal>

#include "support/free_port.h"

namespace korvex::test {

namespace {

const QString kMaster = QStringLiteral("/usr/lib/postfix/sbin/master");
const QString kSaslPasswd = QStringLiteral("/usr/sbin/saslpasswd2");
// A bound for each single wait, not for the whole start: the starter, the connection and each read
// of the banner may take this long in turn.
constexpr int kStartMs = 30000;
constexpr int kStopMs = 10000;
// A master that outlives a test killed outright ends by itself.
constexpr int kMasterLifeSeconds = 1800;

// True only when every step worked. The flush must come before the time is set, since data written
// out later would make the file look new again.
bool Write(const QString& path, const QByteArray& text) {
    QFile file(path);
    // Postfix reads a file changed in the last second again and again
    // until it has "cooled down", 300 ms at a time: these are old at once.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(text) == text.size() && file.flush() &&
           file.setFileTime(QDateTime::currentDateTime().addSecs(-60),
                            QFileDevice::FileModificationTime);
}

// A folder that exists already counts as made, so the files can be written again in the same
// place. chmod sets the final mode because mkdir's is cut by the umask and does not carry the
// set-group-ID bit that 02710 asks for.
bool MakeDir(const QString& path, uid_t owner, gid_t group, mode_t mode) {
    const QByteArray name = QFile::encodeName(path);
    return (::mkdir(name.constData(), mode) == 0 || errno == EEXIST) &&
           ::chown(name.constData(), owner, group) == 0 && ::chmod(name.constData(), mode) == 0;
}

// Whether a port of 127.0.0.1 is bound by someone now.
bool PortTaken(quint16 port) {
    // The test is a bind of its own: if it fails, the port counts as taken. The descriptor is
    // closed at once, so the check does not keep the port. Without a socket the answer is false,
    // and start() then does not try again on that account.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool taken = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0;
    ::close(fd);
    return taken;
}

// Waits until the process, not a child of ours (the master left its
// starter), has ended.
bool WaitForExit(int pidfd, int ms) {
    // A pidfd becomes readable when its process ends, so poll returns 1 then and 0 when the time
    // is up. waitpid() would not do, as it takes only children.
    pollfd entry{pidfd, POLLIN, 0};
    return ::poll(&entry, 1, ms) == 1;
}

// Such names go into a lookup table line, a folder path and a command line, so blanks, slashes and
// a leading dot or dash are refused: "a.b-1" passes, while "../x", "-u" and "" do not.
bool IsPlainName(const QString& name) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]*$"));
    return plain.match(name).hasMatch();
}

}  // namespace

// A temporary folder starts out open to its owner only; the mode set here is 0755.
PostfixServer::PostfixServer() : m_dir(QStringLiteral("/tmp/korvex-postfix-XXXXXX")) {
    // The postfix user's daemons walk into it.
    if (m_dir.isValid())
        QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                QFile::ReadGroup | QFile::ExeGroup |
                                                QFile::ReadOther | QFile::ExeOther);
}

// The body runs before the members are destroyed, so the daemons have been told to end before
// m_dir goes.
PostfixServer::~PostfixServer() {
    stop();
}

QString PostfixServer::domain() {
    return QStringLiteral("korvex.test");
}

// Only noted here; writeFiles() puts it into the password database, so it must be added before
// start(). `user` may be "name" or "name@" followed by domain().
void PostfixServer::addLogin(const QString& user, const QString& password) {
    m_logins.append({user, password});
}

// Takes effect at start(), like a login. The name is checked there too, and a bad one makes
// start() fail.
void PostfixServer::addMailbox(const QString& localPart) {
    m_mailboxes.append(localPart);
}

// The configuration is written once, while startOnce() may run up to three times, each time with
// new ports. Any failure other than a taken port ends the loop, as another try would meet it
// again. The private methods write through their `why` without a check, so they get `reason` and
// never the caller's pointer, which may be null.
bool PostfixServer::start(QString* why) {
    QString reason;
    if (writeFiles(&reason)) {
        // The ports are free when picked but not held while the master binds
        // them; one taken in between is picked again.
        for (int attempt = 0; attempt < 3; ++attempt) {
            bool portTaken = false;
            if (startOnce(&reason, &portTaken)) return true;
            if (!portTaken) break;
        }
    }
    if (why) *why = reason;
    return false;
}

// Checks what Postfix needs before making anything, then builds the folders, the configuration and
// the password database in that order. master.cf is left to startOnce(), because it holds the
// ports. On the first failure it sets `why` and returns false, and what was made so far stays in
// the folder.
bool PostfixServer::writeFiles(QString* why) {
    if (!m_dir.isValid()) {
        *why = QStringLiteral("no temporary folder under /tmp");
        return false;
    }
    // Root is also needed below, to give folders to the postfix user.
    if (::geteuid() != 0) {
        *why = QStringLiteral("Postfix's master runs as root only");
        return false;
    }
    const passwd* postfix = ::getpwnam("postfix");
    const group* postdrop = ::getgrnam("postdrop");
    if (!postfix || !postdrop || !QFileInfo(kMaster).isExecutable() ||
        !QFileInfo(kSaslPasswd).isExecutable()) {
        *why = QStringLiteral("postfix or sasl2-bin is missing: run scripts/setup.sh");
        return false;
    }
    if (!m_certificate.ok()) {
        *why = QStringLiteral("no certificate for TLS: ") + m_certificate.error;
        return false;
    }
    for (const QString& name : m_mailboxes) {
        if (!IsPlainName(name)) {
            *why = QStringLiteral("not a plain mailbox name: ") + name;
            return false;
        }
    }
    const QString dir = m_dir.path();
    const uid_t pfUid = postfix->pw_uid;
    const gid_t pfGid = postfix->pw_gid;
    // The queue as Postfix's own set-permissions makes it.
    bool made = MakeDir(dir + QStringLiteral("/queue"), 0, 0, 0755) &&
                MakeDir(dir + QStringLiteral("/queue/pid"), 0, 0, 0755) &&
                MakeDir(dir + QStringLiteral("/queue/maildrop"), pfUid, postdrop->gr_gid, 0730) &&
                MakeDir(dir + QStringLiteral("/queue/public"), pfUid, postdrop->gr_gid, 02710) &&
                MakeDir(dir + QStringLiteral("/data"), pfUid, pfGid, 0700) &&
                MakeDir(dir + QStringLiteral("/mail"), pfUid, pfGid, 0700) &&
                MakeDir(dir + QStringLiteral("/sasl"), 0, 0, 0755);
    // These queue folders are private to the postfix user. After one failure `made` stays false
    // and the remaining folders are not tried.
    for (const char* name : {"active", "bounce", "corrupt", "defer", "deferred", "flush", "hold",
                             "incoming", "private", "saved", "trace"})
        made =
            made && MakeDir(dir + QStringLiteral("/queue/") + QLatin1String(name), pfUid, 0, 0700);
    if (!made) {
        *why = QStringLiteral("cannot make Postfix's folders in ") + dir;
        return false;
    }

    QByteArray mailboxes;
    for (const QString& name : m_mailboxes)
        mailboxes += QStringLiteral("%1@%2 %2/%1/\n").arg(name, domain()).toUtf8();
    // Cyrus SASL as Debian's smtpd reads it: the sasldb of this folder only.
    const QString sasldb = dir + QStringLiteral("/sasl/sasldb2");
    // smtpd finds this as smtpd.conf: main.cf points cyrus_sasl_config_path at the sasl folder and
    // names the service smtpd.
    const QString saslConfig = QStringLiteral(
                                   "pwcheck_method: auxprop\n"
                                   "auxprop_plugin: sasldb\n"
                                   "mech_list: PLAIN LOGIN\n"
                                   "sasldb_path: %1\n")
                                   .arg(sasldb);
    // Nothing leaves the machine: no local delivery, no relay, no DNS; mail
    // for another domain bounces. No log file: without syslog Postfix logs
    // nowhere (undelivered() shows the queue's reasons instead).
    const QString main = QStringLiteral(R"(compatibility_level = 3.6
queue_directory = %1/queue
data_directory = %1/data
myhostname = mail.%2
mydomain = %2
myorigin = %2
mydestination =
inet_interfaces = loopback-only
inet_protocols = ipv4
mynetworks = 127.0.0.0/8
smtpd_peername_lookup = no
# Errors answered at once, not after a second: the tests make them on purpose.
smtpd_error_sleep_time = 0
biff = no
alias_maps =
alias_database =
notify_classes =
local_transport = error:no local delivery here
default_transport = error:no mail leaves this test's server
relay_transport = error:no mail leaves this test's server
virtual_mailbox_domains = %2
virtual_mailbox_base = %1/mail
virtual_mailbox_maps = texthash:%1/mailboxes
virtual_minimum_uid = %3
virtual_uid_maps = static:%3
virtual_gid_maps = static:%4
smtpd_tls_cert_file = %5
smtpd_tls_key_file = %6
smtpd_sasl_auth_enable = yes
smtpd_sasl_type = cyrus
smtpd_sasl_path = smtpd
cyrus_sasl_config_path = %1/sasl
smtpd_sasl_local_domain = %2
smtpd_tls_auth_only = yes
smtpd_relay_restrictions = permit_sasl_authenticated, reject
smtpd_recipient_restrictions = permit_sasl_authenticated, reject
)")
                             .arg(dir, domain())
                             .arg(pfUid)
                             .arg(pfGid)
                             .arg(m_certificate.certificate, m_certificate.key);
    // In main.cf the placeholders are filled from the lowest number up: folder and domain, then
    // user ID, group ID, certificate and key. A new value must keep the order of the arg() calls
    // in step with the numbers. With smtpd_tls_auth_only a client can log in only once TLS is on,
    // and without a login its recipients are rejected.
    if (!Write(dir + QStringLiteral("/main.cf"), main.toUtf8()) ||
        !Write(dir + QStringLiteral("/mailboxes"), mailboxes) ||
        !Write(dir + QStringLiteral("/sasl/smtpd.conf"), saslConfig.toUtf8())) {
        *why = QStringLiteral("cannot write Postfix's configuration in ") + dir;
        return false;
    }
    for (const Login& login : m_logins) {
        QString user = login.user;
        if (user.endsWith(u'@' + domain())) user.chop(domain().size() + 1);
        if (!IsPlainName(user)) {
            *why = QStringLiteral("not a plain login: ") + login.user;
            return false;
        }
        QProcess passwd;
        passwd.setProcessChannelMode(QProcess::MergedChannels);
        // The password on standard input, never on a command line.
        passwd.start(kSaslPasswd, {QStringLiteral("-p"), QStringLiteral("-c"), QStringLiteral("-f"),
                                   sasldb, QStringLiteral("-u"), domain(), user});
        passwd.write(login.password.toUtf8());
        // The password is sent without a newline, so the end of input is what marks its end.
        passwd.closeWriteChannel();
        // waitForFinished() is also false when the program could not be started, and the exit code
        // is looked at only after it has ended.
        if (!passwd.waitForFinished(kStopMs) || passwd.exitCode() != 0) {
            *why =
                QStringLiteral("saslpasswd2 failed: ") + QString::fromLocal8Bit(passwd.readAll());
            return false;
        }
    }
    // smtpd reads it as the postfix user.
    if (!m_logins.isEmpty() && (::chown(QFile::encodeName(sasldb).constData(), 0, pfGid) != 0 ||
                                ::chmod(QFile::encodeName(sasldb).constData(), 0640) != 0)) {
        *why = QStringLiteral("cannot hand the sasldb to the postfix group");
        return false;
    }
    return true;
}

// One try: pick ports, write master.cf, launch the master and wait for its greeting. `portTaken`
// is set only when the starter fails, and it is what makes start() try again; a missing pid file
// or greeting leaves it as it was.
bool PostfixServer::startOnce(QString* why, bool* portTaken) {
    const QString dir = m_dir.path();
    // The two ports differ in how TLS begins: on submission the client must ask for it with
    // STARTTLS, on smtps the connection is TLS from its first byte.
    quint16 submission = 0;
    quint16 smtps = 0;
    {
        // Both are held at the same time, so the two numbers cannot be equal. The block ends
        // before the master starts, since it could not bind a port that is still held.
        const HeldPort first;
        const HeldPort second;
        submission = first.port();
        smtps = second.port();
    }
    if (submission == 0 || smtps == 0) {
        *why = QStringLiteral("no free port on 127.0.0.1");
        return false;
    }
    // No chroot: the daemons see the folder as it is.
    const QString master =
        QStringLiteral(R"(127.0.0.1:%1 inet n - n - - smtpd -o smtpd_tls_security_level=encrypt
127.0.0.1:%2 inet n - n - - smtpd -o smtpd_tls_wrappermode=yes
cleanup unix n - n - 0 cleanup
qmgr unix n - n 300 1 qmgr
tlsmgr unix - - n 1000? 1 tlsmgr
rewrite unix - - n - - trivial-rewrite
bounce unix - - n - 0 bounce
defer unix - - n - 0 bounce
trace unix - - n - 0 bounce
verify unix - - n - 1 verify
flush unix n - n 1000? 0 flush
proxymap unix - - n - - proxymap
error unix - - n - - error
retry unix - - n - - error
discard unix - - n - - discard
virtual unix - n n - - virtual
anvil unix - - n - 1 anvil
scache unix - - n - 1 scache
)")
            .arg(submission)
            .arg(smtps);
    // Written anew for each try, with that try's ports.
    if (!Write(dir + QStringLiteral("/master.cf"), master.toUtf8())) {
        *why = QStringLiteral("cannot write ") + dir + QStringLiteral("/master.cf");
        return false;
    }

    // -w: the starter ends once the master, in the background, is up.
    QProcess starter;
    starter.setProcessChannelMode(QProcess::MergedChannels);
    starter.setStandardInputFile(QProcess::nullDevice());
    starter.start(kMaster, {QStringLiteral("-c"), dir, QStringLiteral("-w"), QStringLiteral("-e"),
                            QString::number(kMasterLifeSeconds)});
    // waitForFinished() is false on a timeout as well as on a failed launch, so the starter may
    // still be running in this branch.
    if (!starter.waitForFinished(kStartMs) || starter.exitStatus() != QProcess::NormalExit ||
        starter.exitCode() != 0) {
        *portTaken = PortTaken(submission) || PortTaken(smtps);
        // The master's own output may say little, so postconf reads the same configuration, and
        // those of its lines that contain "warning" join the message.
        QProcess postconf;
        postconf.setProcessChannelMode(QProcess::MergedChannels);
        postconf.start(QStringLiteral("/usr/sbin/postconf"),
                       {QStringLiteral("-c"), dir, QStringLiteral("-n")});
        postconf.waitForFinished(kStopMs);
        const QString said = QString::fromLocal8Bit(postconf.readAll())
                                 .split(u'\n')
                                 .filter(QStringLiteral("warning"))
                                 .join(u'\n');
        *why = QStringLiteral("Postfix's master did not start (exit %1%2)%3%4")
                   .arg(starter.exitCode())
                   .arg(*portTaken ? QStringLiteral(", a port was taken") : QString())
                   .arg(QString::fromLocal8Bit(starter.readAll()).trimmed().prepend(u' '), said);
        // A starter that ran out of time is killed only after its exit code and output have gone
        // into the message.
        if (starter.state() != QProcess::NotRunning) {
            starter.kill();
            starter.waitForFinished(kStopMs);
        }
        return false;
    }
    QFile pidFile(dir + QStringLiteral("/queue/pid/master.pid"));
    // An unreadable file and text that is not a number both give 0, which is refused below. The
    // blanks around the number are trimmed first.
    const qint64 pid =
        pidFile.open(QIODevice::ReadOnly) ? pidFile.readAll().trimmed().toLongLong() : 0;
    if (pid <= 0) {
        *why = QStringLiteral("Postfix's master left no pid file");
        return false;
    }
    // Set before the greeting is checked, so that stop() can end this master if smtpd stays
    // silent.
    m_masterPid = pid;

    // The banner says that smtpd starts with this configuration.
    QTcpSocket probe;
    // The submission port is probed because it greets in plain text; smtps would expect a TLS
    // handshake first.
    probe.connectToHost(QHostAddress::LocalHost, submission);
    QByteArray banner;
    if (probe.waitForConnected(kStartMs)) {
        // The banner may arrive in pieces, so reading goes on until a line end, a closed
        // connection or a wait without data.
        while (!banner.contains('\n') && probe.waitForReadyRead(kStartMs))
            banner += probe.readAll();
        probe.write("QUIT\r\n");
        probe.waitForBytesWritten(kStopMs);
    }
    if (!banner.startsWith("220 ")) {
        *why = QStringLiteral("Postfix's smtpd does not greet: ") + QString::fromUtf8(banner);
        stop();
        return false;
    }
    // The ports are stored only now, so after a failed try they do not name a server that never
    // answered.
    m_submissionPort = submission;
    m_smtpsPort = smtps;
    return true;
}

// May be called at any time and more than once: without a master it returns at once. It asks with
// SIGTERM first and uses SIGKILL only when the master has not ended within kStopMs.
void PostfixServer::stop() {
    if (m_masterPid <= 0) return;
    // The members are cleared before the signal, so a second call does nothing. The pidfd is
    // opened before the signal too, so that the wait follows this very process even if its number
    // is given to another later.
    const pid_t pid = pid_t(m_masterPid);
    m_masterPid = 0;
    m_submissionPort = m_smtpsPort = 0;
    // The master passes SIGTERM on to its daemons and ends.
    // glibc 2.36's <sys/pidfd.h> lacks extern "C": the system call itself.
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return;  // already gone
    ::kill(pid, SIGTERM);
    if (!WaitForExit(pidfd, kStopMs)) {
        ::kill(pid, SIGKILL);
        WaitForExit(pidfd, kStopMs);
    }
    ::close(pidfd);
}

// Returns the mailbox's messages as stored, oldest first. A maildir holds finished messages in new
// and cur; its tmp folder, where they are still being written, is not read. A mailbox without mail
// yet has no such folders and gives an empty list.
QList<QByteArray> PostfixServer::delivered(const QString& localPart) const {
    QList<QFileInfo> files;
    const QString maildir = QStringLiteral("%1/mail/%2/%3/").arg(m_dir.path(), domain(), localPart);
    for (const char* sub : {"new", "cur"})
        files += QDir(maildir + QLatin1String(sub)).entryInfoList(QDir::Files);
    std::sort(files.begin(), files.end(), [](const QFileInfo& a, const QFileInfo& b) {
        // Two files with the same time are ordered by name, so the result does not depend on how
        // the folder lists them.
        return a.lastModified() != b.lastModified() ? a.lastModified() < b.lastModified()
                                                    : a.fileName() < b.fileName();
    });
    QList<QByteArray> messages;
    for (const QFileInfo& info : files) {
        QFile file(info.filePath());
        // A file that cannot be opened is skipped, so the list can be shorter than the number of
        // files.
        if (file.open(QIODevice::ReadOnly)) messages.append(file.readAll());
    }
    return messages;
}

// Meant for a test's failure message: first a count for each queue that holds something, such as
// "2 message(s) in deferred", then the recipients and reasons from the defer logs. It is empty
// when there is nothing to tell.
QString PostfixServer::undelivered() const {
    QStringList lines;
    const QString queue = m_dir.path() + QStringLiteral("/queue/");
    for (const char* name : {"incoming", "active", "deferred", "hold", "corrupt"}) {
        int count = 0;
        // Postfix may spread a queue over subfolders named after the queue ID, so the search goes
        // into them.
        QDirIterator it(queue + QLatin1String(name), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            ++count;
        }
        if (count > 0) lines << QStringLiteral("%1 message(s) in %2").arg(count).arg(name);
    }
    // The defer logs hold a recipient= and a reason= line per recipient.
    QDirIterator it(queue + QStringLiteral("defer"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        // A log can vanish between listing and opening when its message leaves the queue; the
        // others are still read.
        if (!file.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& line : file.readAll().split('\n'))
            if (line.startsWith("recipient=") || line.startsWith("reason="))
                lines << QString::fromUtf8(line);
    }
    return lines.join(u'\n');
}

}  // namespace korvex::test
