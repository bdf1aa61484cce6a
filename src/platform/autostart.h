#pragma once

#include <QString>

namespace korvex {

// The desktop's start of a copy of the program at login (an XDG autostart
// entry), one per profile.
class Autostart {
public:
    virtual ~Autostart() = default;
    virtual bool enabled(const QString& profile) const = 0;
    // Writes or removes the profile's entry; false when it could not.
    virtual bool setEnabled(const QString& profile, bool on) = 0;
};

}  // namespace korvex
