#pragma once

#include <functional>

namespace korvex {

// A repeating timer started and stopped only by its period: 0 is stopped.
class Timer {
public:
    virtual ~Timer() = default;
    virtual int interval() const = 0;
    virtual void setInterval(int ms) = 0;
    virtual void setOnTimer(std::function<void()> handler) = 0;
};

}  // namespace korvex
