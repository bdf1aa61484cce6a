#pragma once

namespace korvex {

// Where the process is given no session bus (DBUS_SESSION_BUS_ADDRESS unset
// or empty, and no user bus at $XDG_RUNTIME_DIR/bus), libdbus would start
// one on the first look for it, through dbus-launch (Debian's dbus-x11),
// and that dbus-launch and its dbus-daemon outlive the program. Points the
// address at no bus instead, so every look for it (the notices, the
// toolkit's menu and accessibility bridges) fails at once and the program
// goes without. Call before the application object, which is the first to
// look. Returns whether a bus was given.
bool keepSessionBusFromAutolaunching();

}  // namespace korvex
