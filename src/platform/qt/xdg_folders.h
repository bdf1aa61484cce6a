#pragma once

#include <QString>

namespace korvex {

// The user's folders as freedesktop.org's base directory rules name them:
// the variable's folder where it is absolute (a relative one is invalid and
// ignored), else its default under the home folder.
QString xdgConfigHome();
QString xdgStateHome();

// Makes `folder` and those above it that are missing, each private (0700),
// as those rules ask of the folders a program makes. False, with errno set,
// where it cannot; a folder another copy made at the same moment is fine.
bool makePrivateFolders(const QString& folder);

}  // namespace korvex
