#pragma once

#include <QByteArray>
#include <QElapsedTimer>

#include "platform/services.h"

struct ca_context;

namespace korvex {

// The desktop's own beep: the bell of the sound theme, played by the sound
// server through libcanberra. A beep asked for while the bell still sounds
// starts no second one over it, so a burst sounds as the platform's beep
// does and not as hundreds of bells at once. Where no sound server answers,
// the fallback (the X bell) beeps instead.
class CanberraSound : public Sound {
public:
    explicit CanberraSound(Sound& fallback);
    ~CanberraSound() override;
    CanberraSound(const CanberraSound&) = delete;
    CanberraSound& operator=(const CanberraSound&) = delete;

    // The sound server's, also for a beep the bell still sounding stands
    // for; else whatever the fallback played.
    Played beep() override;

private:
    bool open();
    void close();

    Sound& m_fallback;
    ca_context* m_context = nullptr;
    // Since the sound server last failed to answer; it is asked again only
    // after a while, so a burst without one costs no more than X bells.
    QElapsedTimer m_sinceFailure;
    QByteArray m_themeBell;
};

}  // namespace korvex
