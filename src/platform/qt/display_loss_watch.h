#pragma once

#include <functional>

struct xcb_connection_t;

namespace korvex {

// When the X server goes away the toolkit finds its connection broken and
// ends the process with exit(1) from inside the event loop: no handler of
// the program runs. This runs `lost` from within that exit, once, when it
// is the X connection that broke; and a write to the broken connection
// does not kill the process by SIGPIPE before that. Without X (offscreen,
// Wayland) it watches nothing; gone (the program ended its own way) it
// does nothing.
class DisplayLossWatch {
public:
    explicit DisplayLossWatch(std::function<void()> lost);
    ~DisplayLossWatch();
    DisplayLossWatch(const DisplayLossWatch&) = delete;
    DisplayLossWatch& operator=(const DisplayLossWatch&) = delete;

private:
    static void atExit();

    std::function<void()> m_lost;
    xcb_connection_t* m_connection = nullptr;
};

}  // namespace korvex
