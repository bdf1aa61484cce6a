#pragma once

class QWidget;

namespace korvex {

// The layouts were drawn for the Windows font; the substitute sets Latin
// text a little wider, and a label's caption would lose its last letters.
// Every label of the window whose caption does not fit its width is set
// condensed just enough to fit, so each control keeps its place. Call once
// the window's captions and fonts are set.
void condenseCaptionsToFit(QWidget* window);

}  // namespace korvex
