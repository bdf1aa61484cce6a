#pragma once

#include <QString>

namespace korvex {

// The desktop's notifications: seen where the program's own window is not,
// hidden or on another desktop. Each copy of the program has one notice at a
// time: a new one replaces the last.
class Notifier {
public:
    enum class Urgency { Normal, Critical };

    virtual ~Notifier() = default;
    // Hands the notice over and returns at once, answered or not; where no
    // notification service runs nothing happens.
    virtual void notify(const QString& title, const QString& text,
                        Urgency urgency = Urgency::Critical) = 0;
    // Takes this copy's notice back, if one is shown.
    virtual void withdraw() {}
};

}  // namespace korvex
