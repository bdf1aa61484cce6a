#pragma once

#include <QString>
#include <functional>

#include "settings/settings_readers.h"

namespace korvex {

// Sends a test mail with the settings as the dialog's fields hold them, not
// as stored, and tells how it went. The settings dialog's テスト送信 button
// hands its fields here; the mail channel implements it with its own
// dialogue.
class MailTester {
public:
    // `accepted`: the server took the message. `outcome`: what to tell the
    // operator (the step and the server's reply), never the password.
    using Done = std::function<void(bool accepted, const QString& outcome)>;

    virtual ~MailTester() = default;
    // Returns at once; `done` is called once, later, from the event loop.
    // The caller may be gone by then and guards itself.
    virtual void sendTest(const MailSettings& mail, Done done) = 0;
};

}  // namespace korvex
