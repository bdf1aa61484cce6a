#include "support/main_form_fixture.h"

#include "settings/settings_schema.h"

namespace korvex::test {

MainFormFixture::MainFormFixture(RegistryApi* store, const Adjust& adjust) {
    hostName.setText(QStringLiteral("www"));
    checkURL.setText(QStringLiteral("/index.html"));
    hostPort.setText(QStringLiteral("80"));
    checkTime.setText(QStringLiteral("60"));
    socketMon.setCaption(QStringLiteral("ソケットの状況を表示します。"));
    socketMon.setForeColor(MakeRgb(0, 0, 255));
    ErrMsgWin.setForeColor(MakeRgb(255, 0, 0));
    optionBot.setCaption(QStringLiteral("詳細設定"));
    EndBot.setCaption(QStringLiteral("終　了"));
    ConnBot.setCaption(QStringLiteral("接　続"));

    MainFormControls c;
    c.main_form = &main_form;
    c.hostName = &hostName;
    c.checkURL = &checkURL;
    c.hostPort = &hostPort;
    c.checkTime = &checkTime;
    c.AutoCheck = &AutoCheck;
    c.AutoSend = &AutoSend;
    c.Beep_Check = &Beep_Check;
    c.Pop_Check = &Pop_Check;
    c.Mail_Check = &Mail_Check;
    c.Com_Check = &Com_Check;
    c.socketMon = &socketMon;
    c.ErrMsgWin = &ErrMsgWin;
    c.monitorWin = &monitorWin;
    c.sendLine = &sendLine;
    c.optionBot = &optionBot;
    c.EndBot = &EndBot;
    c.ConnBot = &ConnBot;
    c.connect_menu = &connect_menu;
    c.close_menu = &close_menu;
    c.end_menu = &end_menu;
    c.set_opt_menu = &set_opt_menu;
    c.help_ver_menu = &help_ver_menu;
    c.Timer1 = &Timer1;
    c.Timer2 = &Timer2;
    c.Timer3 = &Timer3;
    c.Timer4 = &Timer4;
    c.Winsock1 = &Winsock1;
    c.Winsock2 = &Winsock2;
    c.MSComm1 = &MSComm1;

    MainFormServices s;
    s.clock = &clock;
    s.messageBoxes = &messageBoxes;
    s.sound = &sound;
    s.yield = &yield;
    s.processEnd = &processEnd;
    s.forms = &forms;
    s.registry = store ? store : &registry;
    s.notifier = &notifier;
    if (adjust) adjust(c, s);

    form = std::make_unique<MainForm>(c, s);
    form->Form_Load();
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
    QStringList lines = monitorWin.text().split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

}  // namespace korvex::test
