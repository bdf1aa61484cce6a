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
};

// Records each notice with its virtual time.
class FakeNotifier : public Notifier {
public:
    explicit FakeNotifier(VirtualLoop& loop) : m_loop(loop) {}
    void notify(const QString& title, const QString& text) override {
        notices.append({title, text, m_loop.now()});
    }
    QList<Notice> notices;

private:
    VirtualLoop& m_loop;
};

}  // namespace korvex::test
