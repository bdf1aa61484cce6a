#include "cli/headless_check.h"

namespace korvex::cli {

namespace {

// The connect button's caption while no check is under way.
const QString kConnect = QStringLiteral("接　続");

}  // namespace

HeadlessCheck::HeadlessCheck(const Platform& platform)
    : m_platform(platform), m_winsock1(platform.Winsock1) {
    m_form = std::make_unique<MainForm>(
        MainFormParts{
            .main_form = m_window,
            .hostName = m_hostName,
            .checkURL = m_checkURL,
            .hostPort = m_hostPort,
            .checkTime = m_checkTime,
            .AutoCheck = m_autoCheck,
            .AutoSend = m_autoSend,
            .Beep_Check = m_beep,
            .Pop_Check = m_pop,
            .Mail_Check = m_mail,
            .Com_Check = m_com,
            .socketMon = m_socketMon,
            .ErrMsgWin = m_errMsgWin,
            .monitorWin = m_monitorWin,
            .sendLine = m_sendLine,
            .optionBot = m_optionBot,
            .EndBot = m_endBot,
            .ConnBot = m_connBot,
            .connect_menu = m_connectMenu,
            .close_menu = m_closeMenu,
            .end_menu = m_endMenu,
            .set_opt_menu = m_setOptMenu,
            .help_ver_menu = m_helpVerMenu,
            .Timer1 = m_timer1,
            .Timer2 = platform.Timer2,
            .Timer3 = platform.Timer3,
            .Timer4 = platform.Timer4,
            .Winsock1 = m_winsock1,
            .Winsock2 = platform.Winsock2,
            .MSComm1 = m_comm1,
            .clock = platform.clock,
            .messageBoxes = m_messageBoxes,
            .sound = m_sound,
            .yield = platform.yield,
            .processEnd = m_processEnd,
            .forms = m_forms,
            .registry = m_registry,
            .notifier = m_notifier,
            .eventLog = m_eventLog,
        },
        m_vars);

    // The window's layout values that Load leaves as they are.
    m_hostPort.setText(QStringLiteral("80"));
    m_checkTime.setText(QStringLiteral("60"));
    m_connBot.setCaption(kConnect);
    m_form->Form_Load();

    m_socketMon.onCaption = [this](const QString& caption) {
        // "7: 接続されました": the state is the number before the colon.
        bool ok = false;
        const int state = caption.section(u':', 0, 0).toInt(&ok);
        if (ok && m_running) m_outcome.states << state;
    };
    m_winsock1.setOnStateChanged([this] { m_timer1.tick(); });
    m_winsock1.afterEvent = [this] { afterEvent(); };
    m_platform.deadline.setOnTimer([this] {
        m_platform.deadline.setInterval(0);
        m_outcome.timedOut = true;
        m_winsock1.giveUp(m_timeoutText);
    });
}

HeadlessCheck::~HeadlessCheck() {
    m_platform.deadline.setInterval(0);
    m_platform.deadline.setOnTimer({});
    // The logic holds the controls and the socket; it goes first.
    m_form.reset();
}

void HeadlessCheck::start(const CheckTarget& target, int timeoutMs, const QString& timeoutText,
                          std::function<void()> ended) {
    m_hostName.setText(target.host);
    m_hostPort.setText(target.port);
    m_checkURL.setText(target.path);
    // The engine raises the alarms; the check raises none of its own.
    for (MemoryCheckBox* channel : {&m_beep, &m_pop, &m_mail, &m_com}) channel->setValue(0);
    m_autoCheck.setValue(0);

    m_outcome = CheckOutcome();
    m_ended = std::move(ended);
    m_timeoutText = timeoutText;
    m_running = true;
    m_startedAt = m_platform.elapsedMs();
    m_platform.deadline.setInterval(timeoutMs);
    m_connBot.click();
    m_outcome.started = m_connBot.caption() != kConnect;
    if (!m_outcome.started) {
        m_outcome.refusal = m_messageBoxes.texts.value(0);
        m_running = false;
        m_platform.deadline.setInterval(0);
    }
}

void HeadlessCheck::afterEvent() {
    if (m_running && m_connBot.caption() == kConnect) end();
}

void HeadlessCheck::end() {
    m_running = false;
    m_platform.deadline.setInterval(0);
    m_outcome.elapsedMs = m_platform.elapsedMs() - m_startedAt;
    if (m_ended) m_ended();
}

CheckOutcome HeadlessCheck::outcome() const {
    CheckOutcome outcome = m_outcome;
    if (m_running) outcome.elapsedMs = m_platform.elapsedMs() - m_startedAt;
    if (outcome.started) {
        outcome.errorLine = m_errMsgWin.caption();
        outcome.bytes = m_winsock1.bytesReceived();
        outcome.transcript = m_monitorWin.text();
    }
    return outcome;
}

}  // namespace korvex::cli
