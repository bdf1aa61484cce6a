/*
 * Keeps the result of the last ended check and turns it, with the outage, series and connect
 * button read live through references, into the status icon's colour, tool tip and menu caption.
 * checkEnded() stores a result and redraws; a change in the outage or series alone shows at the
 * next refresh(). The menu caption is also set afresh whenever the menu opens.
 */
#include "check/watch_status.h"

#include <QStringList>

#include "check/window_check.h"
#include "shared/numbers.h"

namespace korvex {

namespace {}  // namespace

WatchStatus::WatchStatus(StatusIcon& icon, const WatchStatusSources& sources)
    : m_icon(icon), m_s(sources) {
    m_icon.setOnMenuOpening([this] { menuOpening(); });
}

void WatchStatus::checkEnded(const Check::Outcome& outcome, const QString& errorLine) {
    LastCheck last{m_s.clock.dateTimeStamp()};
    switch (outcome.end) {
        case Check::End::Closed:
            last.good = true;
            last.result = QStringLiteral("正常(%1 バイト、%2 秒)")
                              .arg(outcome.bytes)
                              .arg(secondsText(outcome.elapsedMs));
            break;
        case Check::End::Failed:
            last.result = QStringLiteral("失敗 ") + errorLine;
            break;
        // An end by socket state lands here with good still false, so a green icon turns grey; red
        // comes from an open outage alone.
        default:
            last.result = QStringLiteral("ソケットの状態 %1 で終了").arg(int(outcome.lastState));
            break;
    }
    m_last = last;
    refresh();
}

StatusIcon::Colour WatchStatus::colour() const {
    // An outage stays red until a good check ends it, series or not: the
    // server was last seen down.
    if (m_s.outage.open()) return StatusIcon::Colour::Red;
    // The good check may be older than the series: one armed after a good single check shows green
    // at the next refresh, while with no check ended yet the icon stays grey.
    if (m_s.series.running() && m_last && m_last->good) return StatusIcon::Colour::Green;
    return StatusIcon::Colour::Grey;
}

QString WatchStatus::toolTip() const {
    QStringList lines;
    lines << QStringLiteral("Korvex Web Checker: ") + m_s.server();
    lines << QStringLiteral("最後のチェック: ") + (m_last ? m_last->stamp + u' ' + m_last->result
                                                          : QStringLiteral("まだありません"));
    const Outage& outage = m_s.outage;
    if (outage.open()) {
        lines << QStringLiteral("障害中: %1 から %2(失敗 %3 回%4)")
                     .arg(outage.startStamp(), Outage::lengthText(outage.lengthMs()))
                     .arg(outage.failures())
                     .arg(outage.acknowledged() ? QStringLiteral("、確認済み") : QString());
    }
    if (!m_s.series.running()) lines << QStringLiteral("周期チェックは止まっています");
    return lines.join(u'\n');
}

void WatchStatus::refresh() {
    m_icon.show(colour(), toolTip());
    menuOpening();
}

void WatchStatus::menuOpening() {
    // The item does what the connect button does, and says so.
    m_icon.setConnectCaption(m_s.ConnBot.caption() == WindowCheck::kConnectCaption
                                 ? QStringLiteral("接続")
                                 : QStringLiteral("切断"));
}

}  // namespace korvex
