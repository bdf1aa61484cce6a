#pragma once

#include <QString>
#include <QStringList>

#include "shared/main_form_parts.h"

namespace korvex {

// The error mail: one SMTP dialogue on Winsock2, stepped by Timer3.
class ErrorMail {
public:
    ErrorMail(const MainFormParts& parts, MainFormVariables& variables);

    // `notes` are further body lines, after an empty line: what an alarm that
    // stands for several failures lists.
    void SendErrorMail(const QString& alarmText, const QStringList& notes = {});
    void CloseMailSocket();
    void ParseReplyCode();
    void Timer3_Timer();
    void Winsock2_DataArrival(int bytesTotal);
    void Winsock2_Error(int number, const QString& description);

private:
    void StartMailDialogue(const QString& server, const QString& port, const QString& mailTo,
                           const QString& mailFrom);
    void ConnectMailServer();
    void sendMessageLines();
    // `step` is where the mail stood, for the event log.
    void failMail(int number, const QString& description, const QString& step);
    // A dialogue that stalled (a reply it did not wait for, a server that
    // went quiet) is given up when the next mail starts or the program ends.
    void recordGivenUp();

    // Where the dialogue stands, for the event log: only one under way can
    // fail or be given up; one the server took or refused has its outcome.
    enum class Dialogue { None, UnderWay, Ended };

    const MainFormParts m_parts;
    MainFormVariables& m_vars;
    Dialogue m_dialogue = Dialogue::None;
    // A "250" came for the end of the data; the server's answer to the empty
    // line after it may overwrite replyCode before the tick sees it.
    bool m_dataAccepted = false;
};

}  // namespace korvex
