#include "alarm/error_mail.h"

#include "check/main_form.h"

namespace korvex {

ErrorMail::ErrorMail(MainForm& form) : m_form(form) {}

void ErrorMail::SendErrorMail(const QString& alarmText) { mailBody = alarmText; }

void ErrorMail::StartMailDialogue(const QString&, const QString&, const QString&,
                                  const QString&) {}

void ErrorMail::ConnectMailServer() {}

void ErrorMail::CloseMailSocket() {
    if (m_form.Winsock2.State() != 0) m_form.Winsock2.Close();
}

void ErrorMail::ParseReplyCode() {}

void ErrorMail::Timer3_Timer() {}

void ErrorMail::Winsock2_DataArrival(int) {}

void ErrorMail::Winsock2_Error(int, const QString&) {}

}  // namespace korvex
