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
    void failMail(int number, const QString& description);

    const MainFormParts m_parts;
    MainFormVariables& m_vars;
    // A "250" came for the end of the data; the server's answer to the empty
    // line after it may overwrite replyCode before the tick sees it.
    bool m_dataAccepted = false;
};

}  // namespace korvex
