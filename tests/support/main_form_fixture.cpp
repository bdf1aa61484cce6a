#include "support/main_form_fixture.h"

#include "settings/settings_schema.h"

namespace korvex::test {

MainFormFixture::MainFormFixture(const Options& options) {
    if (options.loaded) {
        hostName.setText(QStringLiteral("www"));
        checkURL.setText(QStringLiteral("/index.html"));
        hostPort.setText(QStringLiteral("80"));
        checkTime.setText(QStringLiteral("60"));
        AutoSend.setValue(1);
        Beep_Check.setValue(1);
        Pop_Check.setValue(1);
        socketMon.setCaption(QStringLiteral("ソケットの状況を表示します。"));
        socketMon.setForeColor(kBlue);
        ErrMsgWin.setForeColor(kRed);
        optionBot.setCaption(QStringLiteral("詳細設定"));
        EndBot.setCaption(QStringLiteral("終　了"));
        ConnBot.setCaption(QStringLiteral("接　続"));
    }

    const Real& real = options.real;
    form = std::make_unique<MainForm>(
        MainFormControls{
            .main_form = main_form,
            .hostName = hostName,
            .checkURL = checkURL,
            .hostPort = hostPort,
            .tlsLabel = tlsLabel,
            .checkTime = checkTime,
            .AutoCheck = AutoCheck,
            .AutoSend = AutoSend,
            .Beep_Check = Beep_Check,
            .Pop_Check = Pop_Check,
            .Mail_Check = Mail_Check,
            .Com_Check = Com_Check,
            .socketMon = socketMon,
            .ErrMsgWin = ErrMsgWin,
            .monitorWin = monitorWin,
            .sendLine = sendLine,
            .optionBot = optionBot,
            .EndBot = EndBot,
            .ConnBot = ConnBot,
            .connect_menu = connect_menu,
            .close_menu = close_menu,
            .end_menu = end_menu,
            .set_opt_menu = set_opt_menu,
            .autostart_menu = autostart_menu,
            .help_ver_menu = help_ver_menu,
        },
        MainFormPlatform{
            .statePoll = real.statePoll ? *real.statePoll : statePoll,
            .periodicTimer = real.periodicTimer ? *real.periodicTimer : periodicTimer,
            .mailTimer = real.mailTimer ? *real.mailTimer : mailTimer,
            .modemTimer = real.modemTimer ? *real.modemTimer : modemTimer,
            .alarmWait = real.alarmWait ? *real.alarmWait : alarmWait,
            .pageHold = real.pageHold ? *real.pageHold : pageHold,
            .checkSocket = real.checkSocket ? *real.checkSocket : checkSocket,
            .mailSocket = real.mailSocket ? *real.mailSocket : mailSocket,
            .modemPort = real.modemPort ? *real.modemPort : modemPort,
            .statePollMs = real.statePollMs,
        },
        Services{
            .clock = real.clock ? *real.clock : clock,
            .messageBoxes = real.messageBoxes ? *real.messageBoxes : messageBoxes,
            .sound = sound,
            .yield = real.yield ? *real.yield : yield,
            .processEnd = processEnd,
            .forms = forms,
            .registry = options.store ? *options.store : registry,
            .notifier = real.notifier ? *real.notifier : notifier,
            .eventLog = real.eventLog ? *real.eventLog : eventLog,
            .autostart = autostart,
            .encodingGuesser = real.encodingGuesser ? *real.encodingGuesser : encodingGuesser,
            .statusIcon = statusIcon,
            .processId = kProcessId,
            .secrets = real.secrets ? *real.secrets : secrets,
            .mailClientName = [this] { return mailClientName; },
        },
        options.profile);
    if (options.loaded) form->load();
}

QByteArray MainFormFixture::settingsKey() {
    return settings::kSettingsKey.toUtf8();
}

void MainFormFixture::putMailSettings(const QByteArray& server, const QByteArray& port,
                                      const QByteArray& to, const QByteArray& from) {
    registry.put(settingsKey(), "smtp server", server);
    registry.put(settingsKey(), "smtp port", port);
    registry.put(settingsKey(), "mail to", to);
    registry.put(settingsKey(), "mail from", from);
}

void MainFormFixture::putModemSettings(const QByteArray& comNum, const QByteArray& telNum) {
    registry.put(settingsKey(), "COM num", comNum);
    registry.put(settingsKey(), "COM speed", "9600");
    registry.put(settingsKey(), "init AT", "ATZ");
    registry.put(settingsKey(), "cmd mode", "+++");
    registry.put(settingsKey(), "Tel num", telNum);
    registry.put(settingsKey(), "send Msg", "");
}

QStringList MainFormFixture::monitorLines() const {
    QStringList lines = monitorWin.text().split(kCrLf);
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

}  // namespace korvex::test
