#include "alarm/alarm_dispatch.h"

#include "check/main_form.h"

namespace korvex {

AlarmDispatch::AlarmDispatch(MainForm& form) : m_form(form) {}

void AlarmDispatch::RaiseAlarm(const QString& errorLine) { Q_UNUSED(errorLine); }

void AlarmDispatch::Mail_Check_Click() {}

void AlarmDispatch::Com_Check_Click() {}

}  // namespace korvex
