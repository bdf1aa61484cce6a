#pragma once

class QWidget;

namespace korvex {

// Gives the window and each of its controls its control's name as its
// accessible description, so assistive tools and the tests find every
// control by name in the accessibility tree (AT-SPI). The accessible name
// stays the caption Qt exports: a label's or a button's text is read there
// and nowhere else. Called once a window's controls are all made.
void describeControlsByName(QWidget* window);

}  // namespace korvex
