#pragma once

#include <QDir>

namespace korvex::test {

// The descriptors this process holds open, the reading's own left out.
inline int openDescriptors() {
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size()) -
           1;
}

}  // namespace korvex::test
