#pragma once

#include <QString>

namespace korvex {

// The desktop's notifications: seen where the program's own window is not,
// hidden or on another desktop.
class Notifier {
public:
    virtual ~Notifier() = default;
    // Hands the notice over and returns at once, answered or not; where no
    // notification service runs nothing happens.
    virtual void notify(const QString& title, const QString& text) = 0;
};

}  // namespace korvex
