#include "alarm/modem_dialer.h"

#include "check/main_form.h"

namespace korvex {

ModemDialer::ModemDialer(MainForm& form) : m_form(form) {}

void ModemDialer::DialModem() {}

void ModemDialer::SendModemCommand(const QString&) {}

void ModemDialer::HangUpModem() {}

void ModemDialer::Timer4_Timer() {}

void ModemDialer::MSComm1_OnComm() {}

}  // namespace korvex
