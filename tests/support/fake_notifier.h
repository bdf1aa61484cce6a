#pragma once

#include <QList>
#include <QString>

#include "platform/notifier.h"
#include "support/virtual_loop.h"

namespace korvex::test {

struct Notice {
    QString title;
    QString text;
    qint64 at;
    Notifier::Urgency urgency = Notifier::Urgency::Critical;
};

// Records each notice with its virtual time.
class FakeNotifier : public Notifier {
public:
    explicit FakeNotifier(VirtualLoop& loop) : m_loop(loop) {}
    void notify(const QString& title, const QString& text,
                Urgency urgency = Urgency::Critical) override {
        notices.append({title, text, m_loop.now(), urgency});
        shown = true;
    }
    void withdraw() override {
        if (shown) ++withdrawn;
        shown = false;
    }
    QList<Notice> notices;
    bool shown = false;  // this copy's notice is up
    int withdrawn = 0;

private:
    VirtualLoop& m_loop;
};

}  // namespace korvex::test
