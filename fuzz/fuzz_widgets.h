#pragma once

// For a target that runs widgets: one offscreen application for the whole
// run, made in LLVMFuzzerInitialize, and fontconfig's caches kept out of the
// leak check (they sit behind pointers of its own making, which the check
// cannot follow).

#include <QApplication>

namespace korvex::fuzz {

inline void startWidgets(const char* targetName) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen platform says at every dialog shown that it raises no
    // window; the fuzzer's own lines would drown in it.
    qputenv("QT_LOGGING_RULES", "default.warning=false");
    static int argc = 1;
    static QByteArray name(targetName);
    static char* argv[] = {name.data(), nullptr};
    // Lives until the process ends: Qt tears down its statics before any
    // exit handler could delete it.
    new QApplication(argc, argv);
}

}  // namespace korvex::fuzz

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
