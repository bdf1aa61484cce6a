#pragma once

#include <QString>
#include <QStringList>

namespace korvex {

class MainForm;

// The error mail: one SMTP dialogue on Winsock2, stepped by Timer3.
class ErrorMail {
public:
    explicit ErrorMail(MainForm& form);

    // `notes` are further body lines, after an empty line: what an alarm that
    // stands for several failures lists.
    void SendErrorMail(const QString& alarmText, const QStringList& notes = {});
    void StartMailDialogue(const QString& server, const QString& port, const QString& mailTo,
                           const QString& mailFrom);
    void ConnectMailServer();
    void CloseMailSocket();
    void ParseReplyCode();
    void Timer3_Timer();
    void Winsock2_DataArrival(int bytesTotal);
    void Winsock2_Error(int number, const QString& description);

    QString smtpBuf;
    QString smtpText;
    QString replyCode;
    qint16 smtpStep = 0;
    QString mailToAddr;
    QString mailFromAddr;
    QString mailBody;
    QStringList mailNotes;

private:
    void SendMessageLines();
    void FailMail(int number, const QString& description);

    MainForm& m_form;
    // A "250" came for the end of the data; the server's answer to the empty
    // line after it may overwrite replyCode before the tick sees it.
    bool m_dataAccepted = false;
};

}  // namespace korvex
