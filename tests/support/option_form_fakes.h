/*
 * Puts fake window, text boxes, lists, buttons, label and check boxes in one object, so that
 * settings-form code can run without a real dialog. The constructor fills the lists and sets the
 * enabled states. controls() then bundles the members for the form code, and shown() and
 * shownBeyond() read the same members back as plain strings for a test to compare.
 */
#pragma once

#include <QStringList>

#include "settings/option_form.h"
#include "support/fake_controls.h"

namespace korvex::test {

// The settings dialog's controls on fakes, with the entries of its lists and
// the boxes disabled as its layout has them; the text boxes start empty so
// that what Load puts in shows.
struct OptionFormFakes {
    // Each entry carries a number beside its text: "COM3" has 3, "9600" has 9600, "STARTTLS" has
    // 1. The text is what shown() and shownBeyond() report.
    OptionFormFakes() {
        for (int n = 1; n <= 16; ++n) comPortSet.addItem(QStringLiteral("COM%1").arg(n), n);
        speedSet.addItem(QStringLiteral("2400"), 2400);
        speedSet.addItem(QStringLiteral("9600"), 9600);
        smtpSecurity.addItem(QStringLiteral("なし"), 0);
        smtpSecurity.addItem(QStringLiteral("STARTTLS"), 1);
        smtpSecurity.addItem(QStringLiteral("SSL/TLS"), 2);
        alarmRepeat.addItem(QStringLiteral("失敗のたびに"), 0);
        alarmRepeat.addItem(QStringLiteral("間隔をあけて"), 1);
        alarmRepeat.addItem(QStringLiteral("しない（始まりだけ）"), 2);
        cmdATcomm.setEnabled(false);
        sendMSG.setEnabled(false);
    }
    // Not copyable: a test keeps one set of fakes, the one whose members controls() passes on and
    // shown() reads.
    OptionFormFakes(const OptionFormFakes&) = delete;
    OptionFormFakes& operator=(const OptionFormFakes&) = delete;

    // Designated initializers must follow the order in which OptionFormControls declares its
    // members, so a new control goes in at the same place here as there.
    OptionFormControls controls() {
        return {.Option_Form = Option_Form,
                .serverBox = serverBox,
                .smtpPortBox = smtpPortBox,
                .mailToBox = mailToBox,
                .mailFromBox = mailFromBox,
                .comPortSet = comPortSet,
                .speedSet = speedSet,
                .initATcomm = initATcomm,
                .cmdATcomm = cmdATcomm,
                .telNumber = telNumber,
                .sendMSG = sendMSG,
                .cancel_bot = cancel_bot,
                .Command1 = Command1,
                .smtpSecurity = smtpSecurity,
                .smtpUser = smtpUser,
                .smtpPassword = smtpPassword,
                .smtpPasswordNote = smtpPasswordNote,
                .testMailBot = testMailBot,
                .alarmRepeat = alarmRepeat,
                .alarmRepeatMinutes = alarmRepeatMinutes,
                .certWarnDays = certWarnDays,
                .judgeStatus = judgeStatus,
                .judge4xx3xx = judge4xx3xx,
                .plainHostLine = plainHostLine};
    }

    // What each of the ten first controls shows, in schema order (the
    // lists by entry text).
    QStringList shown() const {
        // Tests compare this list by position, so the order matters. A list gives the text of its
        // selected entry: with 9600 selected the sixth string is "9600", not the index 1.
        return {serverBox.text(),
                smtpPortBox.text(),
                mailToBox.text(),
                mailFromBox.text(),
                comPortSet.itemText(comPortSet.listIndex()),
                speedSet.itemText(speedSet.listIndex()),
                initATcomm.text(),
                cmdATcomm.text(),
                telNumber.text(),
                sendMSG.text()};
    }
    // The same for the controls beyond them, the switches as 0 or 1.
    QStringList shownBeyond() const {
        // Eight strings: with the second security entry selected the first is "STARTTLS", and a
        // box whose value is 1 gives "1". The password box and its note are not among them, so a
        // test reads those members directly.
        return {smtpSecurity.itemText(smtpSecurity.listIndex()),
                smtpUser.text(),
                alarmRepeat.itemText(alarmRepeat.listIndex()),
                alarmRepeatMinutes.text(),
                certWarnDays.text(),
                QString::number(judgeStatus.value()),
                QString::number(judge4xx3xx.value()),
                QString::number(plainHostLine.value())};
    }

    FakeWindow Option_Form;
    FakeTextBox serverBox, smtpPortBox, mailToBox, mailFromBox, initATcomm, cmdATcomm, telNumber,
        sendMSG;
    FakeComboBox comPortSet, speedSet;
    FakeButton cancel_bot{QStringLiteral("キャンセル")}, Command1{QStringLiteral("Ｏ　Ｋ")};
    FakeComboBox smtpSecurity;
    FakeTextBox smtpUser, smtpPassword;
    FakeLabel smtpPasswordNote;
    FakeButton testMailBot{QStringLiteral("テスト送信")};
    FakeComboBox alarmRepeat;
    FakeTextBox alarmRepeatMinutes, certWarnDays;
    FakeCheckBox judgeStatus, judge4xx3xx, plainHostLine;
};

}  // namespace korvex::test
