#include "settings/option_form.h"

#include <functional>
#include <optional>
#include <utility>

#include <QStringList>

#include "settings/settings_readers.h"
#include "settings/settings_schema.h"
#include "shared/numbers.h"

namespace korvex {

using settings::MailSecurity;

namespace {

// Position of the entry showing exactly `text`, or -1.
int indexOfEntry(const ComboBox& list, const QString& text) {
    for (int i = 0; i < list.count(); ++i) {
        if (list.itemText(i) == text) return i;
    }
    return -1;
}

int indexOfData(const ComboBox& list, int data) {
    for (int i = 0; i < list.count(); ++i) {
        if (list.itemData(i) == data) return i;
    }
    return -1;
}

QString selectedItemData(const ComboBox& list) {
    return QString::number(list.itemData(list.listIndex()));
}

constexpr int kCom1Index = 0;
constexpr int kSpeed9600Index = 1;
// The item data of an entry the dialog made for a stored text none of its
// own entries stands for; OK stores that text again.
constexpr int kOwnEntry = -1;
constexpr int kRepeatEach = 0;
constexpr int kRepeatMinutes = 1;
constexpr int kRepeatNever = 2;
const QString kDefaultRepeatMinutes = QStringLiteral("60");

const QString kErrorTitle = QStringLiteral("Korvex Web Checker エラー");
const QString kRegistryTitle = QStringLiteral("レジストリエラー");
const QString kStoreTitle = QStringLiteral("Korvex Web Checker ver 0.1");
const QString kTestTitle = QStringLiteral("Korvex Web Checker テスト送信");

}  // namespace

// One stored value and the control that edits it.
class OptionForm::Field {
public:
    Field(const QString& name, QString caption) : name(name), caption(std::move(caption)) {}
    virtual ~Field() = default;

    // Fills the control from the stored text; an empty one shows the default.
    virtual void show(const QString& stored) = 0;
    // What the control holds, to tell whether the operator changed it.
    virtual QString state() const = 0;
    // The text OK stores.
    virtual QString value() const = 0;
    // Not read: empty, and kept from being changed.
    virtual void disable() = 0;

    // What OK writes: the stored bytes again while the control shows the
    // stored text unchanged (bytes the text cannot hold, such as invalid
    // UTF-8 or what follows a zero byte, are kept), else the control's text.
    bool storesBytesAgain() const {
        return !text.isEmpty() && !stored.isEmpty() && state() == loadedState;
    }

    const QString& name;
    const QString caption;
    // At the opening: the read's status, the text and bytes it gave, and
    // what the control held once filled.
    qint32 status = 0;
    QString text;
    QByteArray stored;
    QString loadedState;
    bool read() const { return status == 0; }
};

namespace {

class BoxField : public OptionForm::Field {
public:
    BoxField(const QString& name, QString caption, TextBox& box, std::function<QString()> fallback)
        : Field(name, std::move(caption)), m_box(box), m_fallback(std::move(fallback)) {}
    void show(const QString& stored) override {
        m_box.setText(stored.isEmpty() ? m_fallback() : stored);
    }
    QString state() const override { return m_box.text(); }
    QString value() const override { return m_box.text(); }
    void disable() override {
        m_box.setText(QString());
        m_box.setEnabled(false);
    }

private:
    TextBox& m_box;
    std::function<QString()> m_fallback;
};

// The COM port and the line speed.
class ListField : public OptionForm::Field {
public:
    ListField(const QString& name, QString caption, ComboBox& list, QString prefix,
              int fallbackIndex, bool portNumber)
        : Field(name, std::move(caption)),
          m_list(list),
          m_prefix(std::move(prefix)),
          m_fallbackIndex(fallbackIndex),
          m_portNumber(portNumber) {}
    // Selects the entry prefix + stored text (for a port, the entry of the
    // port the text stands for), an entry of the text's own when the list
    // has none, or the fallback for an empty text.
    void show(const QString& stored) override {
        int index = m_fallbackIndex;
        if (!stored.isEmpty()) {
            index = indexOfEntry(m_list, m_prefix + stored);
            // "03" or "3 " is COM3 to the dial-out, so it shows as COM3.
            if (index < 0 && m_portNumber) {
                index = indexOfEntry(m_list, m_prefix + QString::number(comPortNumber(stored)));
            }
            // The lists hold only what the dialog itself stores. Another value
            // (typed into the store by hand, or by another program) shows as an
            // entry of its own, so that OK keeps it rather than move the modem.
            if (index < 0) {
                m_list.addItem(m_prefix + stored,
                               m_portNumber ? comPortNumber(stored) : stored.toInt());
                index = m_list.count() - 1;
            }
        }
        m_list.setListIndex(index);
        m_shownIndex = index;
    }
    QString state() const override { return QString::number(m_list.listIndex()); }
    QString value() const override {
        // The entry shown at opening, still chosen, stores the text it came
        // from: "03" stays "03" and nothing is lost.
        if (!text.isEmpty() && m_list.listIndex() == m_shownIndex) return text;
        return selectedItemData(m_list);
    }
    void disable() override {
        m_list.setListIndex(-1);
        m_list.setEnabled(false);
    }

private:
    ComboBox& m_list;
    QString m_prefix;
    int m_fallbackIndex;
    bool m_portNumber;
    int m_shownIndex = -1;
};

// "smtp security": the three entries stand for "none", "starttls", "tls".
class SecurityField : public OptionForm::Field {
public:
    SecurityField(const QString& name, QString caption, ComboBox& list)
        : Field(name, std::move(caption)), m_list(list) {}
    void show(const QString& stored) override {
        const MailSecurity security = settings::mailSecurityOf(stored);
        int index = indexOfData(m_list, int(security));
        if (security == MailSecurity::Unknown || index < 0) {
            m_list.addItem(stored, kOwnEntry);
            index = m_list.count() - 1;
        }
        m_list.setListIndex(index);
    }
    QString state() const override { return QString::number(m_list.listIndex()); }
    QString value() const override {
        if (m_list.listIndex() < 0) return settings::mailSecurityText(MailSecurity::None);
        if (m_list.itemData(m_list.listIndex()) == kOwnEntry) return text;
        return settings::mailSecurityText(shown());
    }
    void disable() override {
        m_list.setListIndex(-1);
        m_list.setEnabled(false);
    }
    MailSecurity shown() const {
        const int index = m_list.listIndex();
        if (index < 0) return MailSecurity::None;
        const int data = m_list.itemData(index);
        if (data < int(MailSecurity::None) || data > int(MailSecurity::Tls))
            return MailSecurity::Unknown;
        return MailSecurity(data);
    }

private:
    ComboBox& m_list;
};

// "alarm repeat": the list, and the minutes for "every N minutes".
class RepeatField : public OptionForm::Field {
public:
    RepeatField(const QString& name, QString caption, ComboBox& list, TextBox& minutes)
        : Field(name, std::move(caption)), m_list(list), m_minutes(minutes) {}
    void show(const QString& stored) override {
        const settings::RepeatSetting setting = settings::alarmRepeatOf(stored);
        const int data = setting.repeat == settings::AlarmRepeat::EveryMinutes ? kRepeatMinutes
                         : setting.repeat == settings::AlarmRepeat::Never      ? kRepeatNever
                                                                               : kRepeatEach;
        m_minutes.setText(data == kRepeatMinutes ? QString::number(setting.minutes)
                                                 : kDefaultRepeatMinutes);
        m_list.setListIndex(indexOfData(m_list, data));
    }
    QString state() const override {
        return QString::number(m_list.listIndex()) + u'\n' + m_minutes.text();
    }
    QString value() const override {
        switch (chosen()) {
            case kRepeatMinutes:
                if (const auto n = minutes()) return QString::number(*n);
                return m_minutes.text();
            case kRepeatNever:
                return settings::alarmRepeatText({settings::AlarmRepeat::Never, 0});
            default:
                break;
        }
        return settings::alarmRepeatText({settings::AlarmRepeat::EachFailure, 0});
    }
    void disable() override {
        m_list.setListIndex(-1);
        m_list.setEnabled(false);
        m_minutes.setText(QString());
        m_minutes.setEnabled(false);
    }
    int chosen() const {
        return m_list.listIndex() < 0 ? kRepeatEach : m_list.itemData(m_list.listIndex());
    }
    std::optional<int> minutes() const {
        return settings::wholeNumberOf(m_minutes.text().trimmed(), 1, settings::kMaxRepeatMinutes);
    }
    TextBox& minutesBox() const { return m_minutes; }

private:
    ComboBox& m_list;
    TextBox& m_minutes;
};

class SwitchField : public OptionForm::Field {
public:
    SwitchField(const QString& name, QString caption, CheckBox& box, bool fallback)
        : Field(name, std::move(caption)), m_box(box), m_fallback(fallback) {}
    void show(const QString& stored) override {
        m_box.setValue(settings::switchOf(stored, m_fallback) ? 1 : 0);
    }
    QString state() const override { return QString::number(m_box.value()); }
    QString value() const override { return settings::switchText(m_box.value() == 1); }
    void disable() override {
        m_box.setValue(0);
        m_box.setEnabled(false);
    }

private:
    CheckBox& m_box;
    bool m_fallback;
};

}  // namespace

OptionForm::OptionForm(const OptionFormControls& controls, Window& mainForm,
                       const OptionFormServices& services)
    : m_c(controls),
      m_mainForm(mainForm),
      m_reg(services.registry),
      m_messageBoxes(services.messageBoxes),
      m_secrets(services.secrets),
      m_mailTester(services.mailTester) {
    namespace s = settings;
    const auto fixed = [](const char* text) {
        return [fallback = QString::fromUtf8(text)] { return fallback; };
    };
    auto& f = m_fields;
    f.push_back(std::make_unique<BoxField>(s::kSmtpServer, QStringLiteral("SMTP Server"),
                                           m_c.serverBox, fixed("mail")));
    // The port shown for an empty one is that of the security chosen.
    f.push_back(std::make_unique<BoxField>(
        s::kSmtpPort, QStringLiteral("SMTP Port Num"), m_c.smtpPortBox,
        [this] { return QString::number(s::standardMailPort(m_security)); }));
    f.push_back(
        std::make_unique<BoxField>(s::kMailTo, QStringLiteral("To:"), m_c.mailToBox, fixed("")));
    f.push_back(std::make_unique<BoxField>(s::kMailFrom, QStringLiteral("From:"), m_c.mailFromBox,
                                           fixed("root")));
    f.push_back(std::make_unique<ListField>(s::kComNum, QStringLiteral("COMポート"), m_c.comPortSet,
                                            QStringLiteral("COM"), kCom1Index, true));
    f.push_back(std::make_unique<ListField>(s::kComSpeed, QStringLiteral("通信速度"), m_c.speedSet,
                                            QString(), kSpeed9600Index, false));
    f.push_back(std::make_unique<BoxField>(s::kInitAt, QStringLiteral("初期化ATコマンド"),
                                           m_c.initATcomm, fixed("ATZ")));
    f.push_back(std::make_unique<BoxField>(s::kCmdMode, QStringLiteral("コマンドモード"),
                                           m_c.cmdATcomm, fixed("+++")));
    f.push_back(std::make_unique<BoxField>(s::kTelNum, QStringLiteral("電話番号"), m_c.telNumber,
                                           fixed("")));
    f.push_back(std::make_unique<BoxField>(s::kSendMsg, QStringLiteral("送信文字列"), m_c.sendMSG,
                                           fixed("")));
    f.push_back(std::make_unique<SecurityField>(s::kSmtpSecurity, QStringLiteral("セキュリティ"),
                                                m_c.smtpSecurity));
    f.push_back(std::make_unique<BoxField>(s::kSmtpUser, QStringLiteral("ユーザ名"), m_c.smtpUser,
                                           fixed("")));
    f.push_back(std::make_unique<RepeatField>(s::kAlarmRepeat, QStringLiteral("障害中の再通知"),
                                              m_c.alarmRepeat, m_c.alarmRepeatMinutes));
    f.push_back(std::make_unique<BoxField>(
        s::kCertWarnDays, QStringLiteral("証明書の期限警告（日）"), m_c.certWarnDays,
        [] { return QString::number(s::kDefaultCertWarnDays); }));
    f.push_back(std::make_unique<SwitchField>(
        s::kJudgeStatus, QStringLiteral("HTTPステータスを判定する"), m_c.judgeStatus, true));
    f.push_back(std::make_unique<SwitchField>(
        s::kJudge4xx3xx, QStringLiteral("4xx・3xx も障害とする"), m_c.judge4xx3xx, false));
    f.push_back(std::make_unique<SwitchField>(
        s::kPlainHostLine, QStringLiteral("HTTPでもHostヘッダを送る"), m_c.plainHostLine, false));

    m_c.cancel_bot.setOnClick([this] { closeWithoutStoring(); });
    m_c.Command1.setOnClick([this] { storeAndClose(); });
    m_c.testMailBot.setOnClick([this] { sendTestMail(); });
    m_c.smtpSecurity.setOnChange([this] { securityChanged(); });
    m_c.alarmRepeat.setOnChange([this] { repeatChanged(); });
    m_c.judgeStatus.setOnClick([this] { judgeStatusChanged(); });
    m_c.testMailBot.setEnabled(m_mailTester != nullptr);
}

OptionForm::~OptionForm() = default;

OptionForm::Field& OptionForm::field(const QString& valueName) const {
    for (const auto& f : m_fields) {
        if (f->name == valueName) return *f;
    }
    qFatal("the settings dialog has no value %s", qPrintable(valueName));
}

void OptionForm::load() {
    m_loading = true;
    {
        const auto wait = m_reg.limitLockWait(Mod_reg::kDialogLockWaitMs);
        for (const auto& f : m_fields)
            f->status = m_reg.getStringValue(settings::kSettingsKey, f->name, f->text, &f->stored);
    }
    // The port's default follows the security stored.
    const Field& security = field(settings::kSmtpSecurity);
    m_security = security.read() ? settings::mailSecurityOf(security.text) : MailSecurity::None;

    QList<std::pair<QString, QString>> unread;
    for (const auto& f : m_fields) {
        if (f->read()) {
            f->show(f->text);
        } else {
            f->disable();
            unread.append({registryBoxText(f->status), f->caption});
        }
        f->loadedState = f->state();
    }
    m_loading = false;
    repeatChanged();
    judgeStatusChanged();

    // A value that could not be read must not come back as a default.
    if (!unread.isEmpty()) {
        m_messageBoxes.show(
            QStringLiteral("次の設定を読み出せませんでした。\n") + causeLines(unread) +
                QStringLiteral("\nこれらの欄は空のまま変更できず、「Ｏ　Ｋ」を押しても保存"
                               "しません（保存されている値はそのまま残ります）。読み出し直す"
                               "には、詳細設定を開き直してください。"),
            kRegistryTitle, MessageIcon::Exclamation);
    }

    // The password itself never shows; only whether one is kept.
    std::weak_ptr<bool> alive = m_alive;
    m_secrets.read(SecretStore::kSmtpPasswordKey,
                   [this, alive](SecretStore::Result result, const QString& secret) {
                       if (alive.expired()) return;
                       showPasswordState(result, !secret.isEmpty());
                   });
}

void OptionForm::showPasswordState(SecretStore::Result result, bool kept) {
    m_passwordState = result;
    QString note;
    switch (result) {
        case SecretStore::Result::Ok:
            note = QStringLiteral("保存されています（変えるときだけ入力）");
            break;
        case SecretStore::Result::NotFound:
            note = QStringLiteral("保存されていません");
            break;
        case SecretStore::Result::NoService:
            note = kept ? QStringLiteral("保存サービスがなく、この実行中だけ覚えています")
                        : QStringLiteral("保存サービスがなく、この実行中だけ覚えます");
            break;
        case SecretStore::Result::Failed:
            note = QStringLiteral("保存したパスワードを確かめられません");
            break;
    }
    m_c.smtpPasswordNote.setCaption(note);
}

QString OptionForm::causeLines(const QList<std::pair<QString, QString>>& causes) {
    QStringList reasons;
    QList<QStringList> names;
    for (const auto& [reason, caption] : causes) {
        qsizetype at = reasons.indexOf(reason);
        if (at < 0) {
            reasons << reason;
            names.append(QStringList());
            at = reasons.size() - 1;
        }
        names[at] << QStringLiteral("「%1」").arg(caption);
    }
    QStringList lines;
    for (qsizetype i = 0; i < reasons.size(); ++i)
        lines << QStringLiteral("・") + reasons[i] + QStringLiteral("\n　") +
                     names[i].join(QString());
    return lines.join(u'\n');
}

MailSecurity OptionForm::securityShown() const {
    return static_cast<const SecurityField&>(field(settings::kSmtpSecurity)).shown();
}

// The port box follows the security chosen while it holds the port that
// went with the one before (or nothing): one typed by the operator stays.
void OptionForm::securityChanged() {
    if (m_loading) return;
    const MailSecurity now = securityShown();
    const Field& port = field(settings::kSmtpPort);
    if (port.read() && field(settings::kSmtpSecurity).read()) {
        const QString text = m_c.smtpPortBox.text().trimmed();
        if (text.isEmpty() || text == QString::number(settings::standardMailPort(m_security)))
            m_c.smtpPortBox.setText(QString::number(settings::standardMailPort(now)));
    }
    m_security = now;
}

void OptionForm::repeatChanged() {
    if (m_loading) return;
    const auto& repeat = static_cast<const RepeatField&>(field(settings::kAlarmRepeat));
    repeat.minutesBox().setEnabled(repeat.read() && repeat.chosen() == kRepeatMinutes);
}

// 4xx and 3xx are judged only where the status is.
void OptionForm::judgeStatusChanged() {
    if (m_loading) return;
    m_c.judge4xx3xx.setEnabled(field(settings::kJudge4xx3xx).read() &&
                               field(settings::kJudgeStatus).read() &&
                               m_c.judgeStatus.value() == 1);
}

QString OptionForm::tooLongValues() const {
    QStringList lines;
    const auto check = [&lines](const QString& what, const QString& text, int limit,
                                const QString& peer) {
        if (text.size() <= limit) return;
        lines << QStringLiteral("・%1が%2文字あります。%3が受け付けるのは%4文字までです。")
                     .arg(what)
                     .arg(text.size())
                     .arg(peer)
                     .arg(limit);
    };
    check(QStringLiteral("To: のメールアドレス"), m_c.mailToBox.text(),
          settings::kMaxMailAddressLength, QStringLiteral("メールサーバ"));
    check(QStringLiteral("From: のメールアドレス"), m_c.mailFromBox.text(),
          settings::kMaxMailAddressLength, QStringLiteral("メールサーバ"));
    check(QStringLiteral("電話番号"), m_c.telNumber.text(), settings::kMaxTelNumLength,
          QStringLiteral("モデム"));
    if (lines.isEmpty()) return {};
    return QStringLiteral("長すぎる設定があるため、保存しませんでした。\n") + lines.join(u'\n') +
           QStringLiteral("\n短くしてから、もう一度「Ｏ　Ｋ」を押してください。");
}

// Only what was changed is judged: a stored text left as it was is stored
// back as it was.
QString OptionForm::invalidNumbers() const {
    QStringList lines;
    const auto& repeat = static_cast<const RepeatField&>(field(settings::kAlarmRepeat));
    if (repeat.read() && repeat.state() != repeat.loadedState &&
        repeat.chosen() == kRepeatMinutes && !repeat.minutes()) {
        lines << QStringLiteral("・再通知の間隔は1から%1までの分数で入力してください。")
                     .arg(settings::kMaxRepeatMinutes);
    }
    const Field& days = field(settings::kCertWarnDays);
    if (days.read() && days.state() != days.loadedState &&
        !settings::wholeNumberOf(m_c.certWarnDays.text().trimmed(), 0,
                                 settings::kMaxCertWarnDays)) {
        lines << QStringLiteral("・証明書の期限警告（日）は0から%1までの日数で入力してください。")
                     .arg(settings::kMaxCertWarnDays);
    }
    if (lines.isEmpty()) return {};
    return QStringLiteral("正しくない設定があるため、保存しませんでした。\n") + lines.join(u'\n') +
           QStringLiteral("\n直してから、もう一度「Ｏ　Ｋ」を押してください。");
}

void OptionForm::storeAndClose() {
    // A value no peer takes would fail only later, at an alarm. Refused now,
    // nothing is stored and the dialog stays open with everything typed.
    for (const QString& refused : {tooLongValues(), invalidNumbers()}) {
        if (refused.isEmpty()) continue;
        m_messageBoxes.show(refused, kErrorTitle, MessageIcon::Exclamation);
        return;
    }
    // The values are stored together, so a crash or a kill in the middle
    // leaves the old ones or the new ones, never a mix. Only values read at
    // the opening are stored. What failed is told after the commit: the
    // store is not held while a box waits for the user.
    QList<std::pair<const Field*, StoreResult>> results;
    {
        const auto wait = m_reg.limitLockWait(Mod_reg::kDialogLockWaitMs);
        const qint32 begun = m_reg.beginTransaction();
        for (const auto& f : m_fields) {
            if (!f->read()) continue;
            results.append({f.get(), begun == 0 ? storeField(*f) : StoreResult{false, begun}});
        }
        const qint32 committed = begun == 0 ? m_reg.commitTransaction() : 0;
        if (committed != 0) {
            // Not one of them is stored.
            for (auto& [f, result] : results) {
                if (!result.keyFailed && result.status == 0) result.status = committed;
            }
        }
    }
    QList<std::pair<QString, QString>> failed;
    for (const auto& [f, result] : results) {
        if (result.status != 0) failed.append({registryBoxText(result.status), f->caption});
    }
    if (!failed.isEmpty()) {
        // Closing now would lose what was typed.
        m_messageBoxes.show(
            QStringLiteral("設定を保存できませんでした。\n") + causeLines(failed) +
                QStringLiteral("\n入力した内容はそのまま残っています。もう一度「Ｏ　Ｋ」を押すと"
                               "保存し直します。保存せずに閉じるには「キャンセル」を押して"
                               "ください。"),
            kStoreTitle, MessageIcon::Exclamation);
        return;
    }

    // The password goes to the secret store, only when one was typed; a user
    // name emptied takes its password with it.
    const Field& user = field(settings::kSmtpUser);
    const QString password = m_c.smtpPassword.text();
    const bool write = !password.isEmpty();
    const bool remove =
        !write && user.read() && !user.text.isEmpty() && m_c.smtpUser.text().isEmpty();
    if (!write && !remove) {
        closeForm();
        return;
    }
    m_c.Command1.setEnabled(false);
    std::weak_ptr<bool> alive = m_alive;
    if (write) {
        m_secrets.write(SecretStore::kSmtpPasswordKey, password,
                        [this, alive](SecretStore::Result result) {
                            if (!alive.expired()) passwordStored(result, false);
                        });
    } else {
        m_secrets.remove(SecretStore::kSmtpPasswordKey, [this, alive](SecretStore::Result result) {
            if (!alive.expired()) passwordStored(result, true);
        });
    }
}

void OptionForm::passwordStored(SecretStore::Result result, bool removing) {
    if (result == SecretStore::Result::Ok ||
        (removing && result == SecretStore::Result::NotFound)) {
        closeForm();
        return;
    }
    if (result == SecretStore::Result::NoService) {
        // Said beside the box already, unless the service went away since.
        if (!removing && m_passwordState != SecretStore::Result::NoService) {
            m_messageBoxes.show(QStringLiteral("パスワードを保存するサービス（キーリング）が動いて"
                                               "いないため、パスワードはこの実行中だけ覚えて"
                                               "おきます。ディスクには保存しません。"),
                                kErrorTitle, MessageIcon::Exclamation);
        }
        closeForm();
        return;
    }
    m_c.Command1.setEnabled(true);
    m_messageBoxes.show(removing
                            ? QStringLiteral("保存したパスワードを消せませんでした（ほかの設定は"
                                             "保存しました）。もう一度「Ｏ　Ｋ」を押すと、"
                                             "やり直します。")
                            : QStringLiteral("パスワードをキーリングに保存できませんでした（ほか"
                                             "の設定は保存しました）。もう一度「Ｏ　Ｋ」を押す"
                                             "と、やり直します。"),
                        kErrorTitle, MessageIcon::Exclamation);
}

void OptionForm::sendTestMail() {
    if (m_mailTester == nullptr) return;
    for (const QString* name :
         {&settings::kSmtpServer, &settings::kSmtpPort, &settings::kMailTo, &settings::kMailFrom,
          &settings::kSmtpSecurity, &settings::kSmtpUser}) {
        if (field(*name).read()) continue;
        m_messageBoxes.show(QStringLiteral("読み出せなかったメールの設定があるため、テスト送信"
                                           "できません。詳細設定を開き直してください。"),
                            kTestTitle, MessageIcon::Exclamation);
        return;
    }
    MailSettings mail;
    mail.server = m_c.serverBox.text();
    mail.port = m_c.smtpPortBox.text();
    mail.mailTo = m_c.mailToBox.text();
    mail.mailFrom = m_c.mailFromBox.text();
    mail.security = securityShown();
    mail.user = m_c.smtpUser.text();
    mail.password = m_c.smtpPassword.text();
    mail.missing = mail.server.isEmpty() || mail.port.isEmpty() || mail.mailTo.isEmpty() ||
                   mail.mailFrom.isEmpty();
    // Until the outcome, one test at a time; the dialog goes on meanwhile.
    m_c.testMailBot.setEnabled(false);
    if (!mail.password.isEmpty() || mail.user.isEmpty()) {
        startTest(std::move(mail));
        return;
    }
    // A login with nothing typed uses the password kept.
    std::weak_ptr<bool> alive = m_alive;
    m_secrets.read(SecretStore::kSmtpPasswordKey,
                   [this, alive, mail](SecretStore::Result, const QString& secret) mutable {
                       if (alive.expired()) return;
                       mail.password = secret;
                       startTest(std::move(mail));
                   });
}

void OptionForm::startTest(MailSettings mail) {
    std::weak_ptr<bool> alive = m_alive;
    const QString password = mail.password;
    m_mailTester->sendTest(mail, [this, alive, password](bool accepted, const QString& outcome) {
        if (alive.expired()) return;
        m_c.testMailBot.setEnabled(true);
        QString told = outcome;
        // Whatever a server echoes, the password is not shown.
        if (!password.isEmpty()) told.replace(password, QStringLiteral("********"));
        m_messageBoxes.show((accepted ? QStringLiteral("テストメールをサーバが受け付けました。")
                                      : QStringLiteral("テストメールを送れませんでした。")) +
                                (told.isEmpty() ? QString() : u'\n' + told),
                            kTestTitle, accepted ? MessageIcon::None : MessageIcon::Exclamation);
    });
}

void OptionForm::closeWithoutStoring() {
    closeForm();
}

void OptionForm::closeBoxPressed() {
    closeForm();
}

void OptionForm::closeForm() {
    // An answer that comes after this (the window is deleted only later)
    // finds the dialog closed.
    m_alive.reset();
    m_mainForm.setEnabled(true);
    m_c.Option_Form.hide();
    // Unloading ends this object's life; nothing may follow it here.
    m_c.Option_Form.unload();
}

OptionForm::StoreResult OptionForm::storeField(const Field& f) {
    // Bytes read that the dialog shows otherwise go back as they were.
    const auto write = [&] {
        return f.storesBytesAgain()
                   ? m_reg.setValueBytes(settings::kSettingsKey, f.name, f.stored)
                   : m_reg.setStringValue(settings::kSettingsKey, f.name, f.value());
    };
    qint32 status = write();
    if (status != 0) {
        status = m_reg.createKey(settings::kSettingsKey);
        if (status != 0) return {true, status};
        // The key is there now, so the value gets one more try; should that
        // fail too, its status is shown rather than the value lost unseen.
        status = write();
    }
    return {false, status};
}

}  // namespace korvex
