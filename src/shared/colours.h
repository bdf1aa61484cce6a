#pragma once

#include "platform/controls.h"

namespace korvex {

// The status line shows the socket's state in blue, and in red while a
// connection stands; the error line is red.
constexpr Rgb kBlue = makeRgb(0, 0, 255);
constexpr Rgb kRed = makeRgb(255, 0, 0);

}  // namespace korvex
