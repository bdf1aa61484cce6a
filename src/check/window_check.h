#pragma once

#include <QString>
#include <functional>

#include "check/certificate_notice.h"
#include "check/check.h"
#include "check/check_transcript.h"
#include "platform/controls.h"
#include "platform/notifier.h"
#include "platform/registry_api.h"
#include "platform/services.h"
#include "platform/timer.h"
#include "settings/settings_readers.h"
#include "shared/event_recorder.h"

namespace korvex {

// The main window's controls that show and steer the check.
struct CheckControls {
    TextBox& hostName;
    TextBox& checkURL;
    TextBox& hostPort;
    // Beside the port: "TLS" while the check is one over TLS, else nothing.
    Label& tlsLabel;
    CheckBox& AutoSend;
    Label& socketMon;
    Label& ErrMsgWin;
    KeyTextBox& sendLine;
    Button& ConnBot;
    MenuItem& connect_menu;
    MenuItem& close_menu;
};

// The check as the main window runs it: the connect button and menus start
// and end it, the half-second state poll drives it and shows the socket's
// state, its failure goes on the error line and to the alarm, and the manual
// command line sends on its connection. Each check reads the settings that
// judge it ("judge status", "judge 4xx 3xx", "plain host line", "cert warn
// days") as it starts.
class WindowCheck {
public:
    using AlarmHandler = std::function<void(const QString& errorLine)>;

    // The state poll's period in the program.
    static constexpr int kStatePollMs = 500;
    // The connect button's caption while no check runs.
    static inline const QString kConnectCaption = QStringLiteral("接　続");

    WindowCheck(const CheckControls& controls, Check& check, CheckTranscript& transcript,
                Timer& statePoll, int statePollMs, MessageBoxes& messageBoxes,
                const EventRecorder& events, AlarmHandler raiseAlarm, RegistryApi& registry,
                Notifier& notifier, const Clock& clock);
    WindowCheck(const WindowCheck&) = delete;
    WindowCheck& operator=(const WindowCheck&) = delete;

    // Runs before a start from the connect button or menu: the periodic
    // series arms itself there, or refuses the start by returning false.
    void setOnConnectClicked(std::function<bool()> handler) {
        m_onConnectClicked = std::move(handler);
    }

    // Runs once a check has ended by itself (answered, failed, or left in a
    // state no check goes on in), after the failure's alarm hook, with the
    // error line it shows (empty unless it failed).
    using EndHandler = std::function<void(const Check::Outcome& outcome, const QString& errorLine)>;
    void setOnCheckEnded(EndHandler handler) { m_onCheckEnded = std::move(handler); }

    // Start-up: the poll runs from now until the program ends.
    void load();
    // What a click of the connect button does.
    void connectClicked() { connectOrDisconnect(); }

    // A URL or "host:port" pasted into the host box is first spread over
    // the host, port and URL boxes, as if typed there.
    void startCheck();
    void stopCheck();
    // Program end: the check under way ends, as the program does.
    void endForProgramEnd();
    // The socket still holds a connection (a check runs, or its end is
    // still to be seen).
    bool connectionOpen() const;

    // A periodic start that finds the program's own check still waiting for
    // its connection, or for the end of the answer to its request, ends that
    // check as a time-out failure first, so the next start cannot hide it.
    // Returns whether it did.
    bool endOverdueCheck();

    // Whether the check the host box names goes over TLS: a host pasted as
    // "https://" while the box still holds it (or the URL itself, not yet
    // spread over the boxes).
    bool usesTls() const;
    // The host the box holds now, asked for over TLS or not (a remembered
    // watch).
    void setUsesTls(bool tls);
    // The TLS caption as the host box stands now; the state poll shows it
    // too, so a host typed over another says within half a second.
    void showScheme();

private:
    void takePastedAddress();
    void certificateSeen(const PeerCertificate& certificate);
    void connectOrDisconnect();
    void connectFromMenu();
    void disconnectFromMenu();
    // The check under way stopped, its end logged as `event`, the window as
    // at rest.
    void endCheck(const QString& event);
    void pollState();
    void checkEnded(const Check::Outcome& outcome);
    void sendTypedLine(int& keyAscii);
    // The running check's end line in the event log: the event, what it
    // received and how long it took from the connect, the error line last.
    void recordCheckEnd(const QString& event, const Check::Outcome& outcome,
                        const QString& errorLine = QString());

    CheckControls m_c;
    Check& m_check;
    CheckTranscript& m_transcript;
    Timer& m_statePoll;
    int m_statePollMs;
    MessageBoxes& m_messageBoxes;
    const EventRecorder& m_events;
    AlarmHandler m_raiseAlarm;
    RegistryApi& m_registry;
    const Clock& m_clock;
    CertificateNotice m_certificateNotice;
    std::function<bool()> m_onConnectClicked;
    EndHandler m_onCheckEnded;
    // The settings of the check under way, as it started.
    CheckSettings m_settings;
    // An answer's status that passed but is worth a look (3xx, 4xx), on the
    // status line until the next check.
    QString m_shownStatus;
    // A failure of the check whose alarm StopCheck has yet to raise.
    bool m_alarmDue = false;
    // The host that was pasted with "https://", while the host box holds it.
    QString m_tlsHost;
};

}  // namespace korvex
