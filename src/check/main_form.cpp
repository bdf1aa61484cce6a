/*
 * Builds the parts behind the main window, wires them to each other and to the controls, and runs
 * the program's start and end. A failed check's error line goes from m_windowCheck to m_outage,
 * which holds m_alarm, which in turn holds m_mail and m_modem; ended checks also reach m_status
 * for the status icon. load() has to fill the controls before a check starts from them, and
 * endProgram() saves them before the window is unloaded. The server's name is asked for through
 * callbacks, so each part gets the one that holds at that moment.
 */
#include "check/main_form.h"

#include "shared/event_line.h"
#include "shared/host_text.h"
#include "shared/version.h"

namespace korvex {

// The event log is given watchedServer(), while the notices, the outage and the status icon get
// shownServer(). These lambdas and those of m_watch capture only this, and look at the members
// when they are called.
MainForm::MainForm(const MainFormControls& controls, const MainFormPlatform& platform,
                   const Services& services, const QString& profile)
    : m_c(controls),
      m_s(services),
      m_pane(controls.monitorWin),
      m_events(services.eventLog, services.clock, services.processId,
               [this] { return watchedServer(); }),
      m_notice(services.notifier, services.clock, [this] { return shownServer(); }),
      m_check(platform.checkSocket, services.clock, kAppVersion),
      m_transcript(m_pane, services.clock, services.encodingGuesser, platform.pageHold),
      m_mail(platform.mailSocket, platform.mailTimer, controls.hostName,
             {
                 .clock = services.clock,
                 .messageBoxes = services.messageBoxes,
                 .registry = services.registry,
                 .pane = m_pane,
                 .events = m_events,
                 .secrets = services.secrets,
                 .clientName = services.mailClientName,
             },
             kAppVersion),
      m_modem(platform.modemPort, platform.modemTimer,
              {
                  .clock = services.clock,
                  .messageBoxes = services.messageBoxes,
                  .registry = services.registry,
                  .pane = m_pane,
                  .events = m_events,
                  .programEnding = m_programEnding,
              }),
      m_alarm(
          {
              .Beep_Check = controls.Beep_Check,
              .Pop_Check = controls.Pop_Check,
              .Mail_Check = controls.Mail_Check,
              .Com_Check = controls.Com_Check,
          },
          {
              .clock = services.clock,
              .messageBoxes = services.messageBoxes,
              .sound = services.sound,
              .yield = services.yield,
              .notifier = m_notice,
              .registry = services.registry,
              .pane = m_pane,
              .events = m_events,
              .programEnding = m_programEnding,
          },
          m_mail, m_modem, platform.alarmWait),
      m_outage(controls.ErrMsgWin,
               {
                   .clock = services.clock,
                   .registry = services.registry,
                   .pane = m_pane,
                   .events = m_events,
                   .server = [this] { return shownServer(); },
               },
               m_alarm),
      m_windowCheck(
          {
              .hostName = controls.hostName,
              .checkURL = controls.checkURL,
              .hostPort = controls.hostPort,
              .tlsLabel = controls.tlsLabel,
              .AutoSend = controls.AutoSend,
              .socketMon = controls.socketMon,
              .ErrMsgWin = controls.ErrMsgWin,
              .sendLine = controls.sendLine,
              .ConnBot = controls.ConnBot,
              .connect_menu = controls.connect_menu,
              .close_menu = controls.close_menu,
          },
          m_check, m_transcript, platform.statePoll, platform.statePollMs, services.messageBoxes,
          m_events, [this](const QString& errorLine) { m_outage.checkFailed(errorLine); },
          services.registry, m_notice, services.clock),
      m_periodic({.AutoCheck = controls.AutoCheck, .checkTime = controls.checkTime},
                 platform.periodicTimer, services.clock, services.messageBoxes, m_windowCheck),
      m_status(services.statusIcon,
               {
                   .clock = services.clock,
                   .outage = m_outage,
                   .series = m_periodic,
                   .ConnBot = controls.ConnBot,
                   .server = [this] { return shownServer(); },
               }),
      m_watch(
          {
              .hostName = controls.hostName,
              .hostPort = controls.hostPort,
              .checkURL = controls.checkURL,
              .checkTime = controls.checkTime,
              .AutoCheck = controls.AutoCheck,
              .AutoSend = controls.AutoSend,
              .Beep_Check = controls.Beep_Check,
              .Pop_Check = controls.Pop_Check,
              .Mail_Check = controls.Mail_Check,
              .Com_Check = controls.Com_Check,
          },
          services.registry, profile,
          {
              .tls = [this] { return m_windowCheck.usesTls(); },
              .setTls = [this](bool tls) { m_windowCheck.setUsesTls(tls); },
          }) {
    // The result of armIfTicked() goes back to m_windowCheck, and the watch is saved whichever it
    // is.
    m_windowCheck.setOnConnectClicked([this] {
        const bool starts = m_periodic.armIfTicked();
        // What is checked now is what the next start of this copy shows.
        m_watch.save(RememberedWatch::kClickLockWaitMs);
        return starts;
    });
    // Only Closed counts as an answer for the outage. A 503 failed by the rules arrives as Failed
    // with judged set, so it does not reach checkAnswered(). m_status holds m_outage, so the
    // outage is told first and the icon is updated from its new state.
    m_windowCheck.setOnCheckEnded([this](const Check::Outcome& outcome, const QString& errorLine) {
        if (outcome.end == Check::End::Closed) m_outage.checkAnswered();
        m_status.checkEnded(outcome, errorLine);
    });
    // A change of the series or an acknowledgement can come while no check ends, so each refreshes
    // the icon by itself.
    m_periodic.setOnSeriesChanged([this] { m_status.refresh(); });
    m_outage.setOnAcknowledged([this] { m_status.refresh(); });
    m_s.statusIcon.setOnConnect([this] { connectFromStatusIcon(); });
    // Unlike the icon's connect, its end does not ask whether the window is enabled, so it works
    // while a dialog is open.
    m_s.statusIcon.setOnEnd([this] { endProgram(); });
    // A mail that failed shows on the error line, over the check's own.
    m_mail.setOnFailed([this](const QString& errorLine) { m_c.ErrMsgWin.setCaption(errorLine); });
    m_c.EndBot.setOnClick([this] { endProgram(); });
    m_c.end_menu.setOnClick([this] { endProgram(); });
    m_c.optionBot.setOnClick([this] { openOptionForm(); });
    m_c.set_opt_menu.setOnClick([this] { openOptionForm(); });
    m_c.help_ver_menu.setOnClick([this] { openAboutBox(); });
    m_c.autostart_menu.setOnClick([this] { switchAutostart(); });
}

// Check keeps its target after the check has ended, so editing the boxes afterwards does not
// change the server that events name until the next start.
QString MainForm::watchedServer() const {
    // The latest check's server; before the first, the one the window shows.
    const Check::Target& target = m_check.target();
    if (target.host.isEmpty()) return event_line::server(m_c.hostName.text(), m_c.hostPort.text());
    return event_line::server(target.host, QString::number(target.port));
}

// Same choice as watchedServer(), but in the form for people to read. The port is always written,
// so port 80 gives "www:80", where Check::hostLine() would leave it out.
QString MainForm::shownServer() const {
    const Check::Target& target = m_check.target();
    // The boxes hold raw typing that checkTarget() has not yet gone over, hence the trimming here.
    if (target.host.isEmpty())
        return bracketedHost(m_c.hostName.text().trimmed()) + u':' + m_c.hostPort.text().trimmed();
    return bracketedHost(target.host) + u':' + QString::number(target.port);
}

// The order decides who wins: the starting values first, then the remembered watch, then the
// overrides of this start.
void MainForm::load(const WatchOverrides& overrides) {
    m_windowCheck.load();
    m_periodic.load();
    m_mail.load();
    m_c.AutoCheck.setValue(0);
    m_c.AutoSend.setValue(1);
    m_c.close_menu.setEnabled(false);
    m_c.checkTime.setEnabled(false);
    m_c.sendLine.setEnabled(false);
    // ConnBot is never the default button: the widget is made so.
    m_c.hostName.setText(QStringLiteral("www"));
    m_c.checkURL.setText(QStringLiteral("/index.html"));
    m_events.record(QStringLiteral("program-start version=") + event_line::field(kAppVersion));
    m_watch.restore();
    m_watch.apply(overrides);
    // Both restore() and apply() come before this, since m_watch can switch TLS through its setTls
    // callback.
    m_windowCheck.showScheme();
    // The tick comes from the autostart service for this profile, not from the remembered watch.
    m_c.autostart_menu.setChecked(m_s.autostart.enabled(m_watch.profile()));
    m_status.refresh();
    // Last, so that the check starts from the restored and overridden values.
    if (overrides.start) m_windowCheck.connectClicked();
}

// openOptionForm() and openAboutBox() disable main_form, but the icon lies outside the window and
// can still be clicked, so the state is asked for here.
void MainForm::connectFromStatusIcon() {
    // As the button: not while a dialog holds the window disabled.
    if (!m_c.main_form.enabled()) return;
    m_windowCheck.connectClicked();
}

// The orderly end: the watch is saved while the controls still hold it, the modem, check and mail
// are closed, and only then are the end recorded, the window unloaded and the process ended.
void MainForm::endProgram() {
    m_watch.save(RememberedWatch::kEndLockWaitMs);
    // Set before the closing steps, because m_modem and m_alarm are given this flag to tell that
    // the program is ending.
    m_programEnding = true;
    m_modem.hangUpModem();
    m_windowCheck.endForProgramEnd();
    m_mail.closeMailSocket();
    m_events.record(QStringLiteral("program-end"));
    m_c.main_form.unload();
    m_s.processEnd.endProcess();
}

// The short end: the modem, the check and the mail socket get no closing call, and m_programEnding
// stays as it is. The how field tells this end from endProgram()'s in the event log.
void MainForm::endAtOnce() {
    // Not one of the end's steps, and nothing the operator would miss.
    m_watch.save(RememberedWatch::kEndLockWaitMs);
    m_events.record(QStringLiteral("program-end how=close-box"));
    m_s.processEnd.endProcess();
}

// Only records the end; it neither saves the watch nor ends the process.
void MainForm::endForDisplayLoss() {
    m_events.record(QStringLiteral("program-end how=display-lost"));
}

void MainForm::openOptionForm() {
    // This method does not enable the window again; until that happens connectFromStatusIcon()
    // returns at once.
    m_c.main_form.setEnabled(false);
    m_s.forms.showOptionForm();
}

void MainForm::switchAutostart() {
    // The new state is the opposite of what the service reports, not of the menu's tick.
    const bool on = !m_s.autostart.enabled(m_watch.profile());
    // The start at login starts what the window shows now.
    if (on) m_watch.save(RememberedWatch::kEndLockWaitMs);
    if (!m_s.autostart.setEnabled(m_watch.profile(), on)) {
        m_s.messageBoxes.show(on ? QStringLiteral("ログイン時に起動する設定を書き込めませんでした")
                                 : QStringLiteral("ログイン時に起動する設定を削除できませんでした"),
                              QStringLiteral("Korvex Web Checker エラー"), MessageIcon::None);
    }
    // Asked again rather than set from the wanted state: if switching on fails and the service
    // still reports off, the tick stays off.
    m_c.autostart_menu.setChecked(m_s.autostart.enabled(m_watch.profile()));
}

void MainForm::openAboutBox() {
    m_c.main_form.setEnabled(false);
    m_s.forms.showVerForm();
}

}  // namespace korvex
