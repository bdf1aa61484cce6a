#include "support/virtual_loop.h"

#include <algorithm>

namespace korvex::test {

VirtualLoop::EventId VirtualLoop::schedule(qint64 at, std::function<void()> fn) {
    const EventId id = m_next++;
    at = std::max(at, m_now);
    m_events.emplace(Key{at, id}, std::move(fn));
    m_times.emplace(id, at);
    return id;
}

void VirtualLoop::cancel(EventId id) {
    const auto it = m_times.find(id);
    if (it == m_times.end()) return;
    m_events.erase(Key{it->second, id});
    m_times.erase(it);
}

void VirtualLoop::deliverUpTo(qint64 limit) {
    while (!m_stopped && !m_events.empty()) {
        auto first = m_events.begin();
        if (first->first.at > limit) break;
        const Key key = first->first;
        std::function<void()> fn = std::move(first->second);
        m_events.erase(first);
        m_times.erase(key.seq);
        m_now = std::max(m_now, key.at);
        fn();
    }
}

void VirtualLoop::advance(qint64 ms) {
    const qint64 target = m_now + ms;
    deliverUpTo(target);
    m_now = std::max(m_now, target);
}

void VirtualLoop::runDue() {
    deliverUpTo(m_now);
}

void VirtualLoop::yieldStep() {
    m_now += yieldStepMs;
    deliverUpTo(m_now);
}

bool VirtualLoop::advanceUntil(const std::function<bool()>& done, qint64 limitMs) {
    const qint64 target = m_now + limitMs;
    while (!done()) {
        if (m_stopped || m_now >= target) return done();
        qint64 next = target;
        if (!m_events.empty()) next = std::min(next, m_events.begin()->first.at);
        deliverUpTo(next);
        m_now = std::max(m_now, next);
    }
    return true;
}

}  // namespace korvex::test
