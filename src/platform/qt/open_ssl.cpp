#include "platform/qt/open_ssl.h"

#include <dlfcn.h>

namespace korvex {

namespace {

struct Loaded {
    OpenSsl functions;
    QString failure;
};

Loaded load() {
    Loaded loaded;
    // By its soname: the library itself, never its development link. It
    // stays loaded for the rest of the process, as OpenSSL wants it.
    void* library = ::dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        loaded.failure = QStringLiteral("OpenSSL 3 (libssl.so.3) is not installed");
        return loaded;
    }
    // Looked up in libssl and what it loads (libcrypto).
#define KORVEX_OPENSSL_RESOLVE(name)                                                      \
    loaded.functions.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name)); \
    if (!loaded.functions.name && loaded.failure.isEmpty())                               \
        loaded.failure = QStringLiteral("OpenSSL 3 lacks %1").arg(QLatin1String(#name));
    KORVEX_OPENSSL_FUNCTIONS(KORVEX_OPENSSL_RESOLVE)
#undef KORVEX_OPENSSL_RESOLVE
    return loaded;
}

}  // namespace

const OpenSsl* openSsl(QString* why) {
    // Once for the process.
    static const Loaded loaded = load();
    if (!loaded.failure.isEmpty()) {
        if (why) *why = loaded.failure;
        return nullptr;
    }
    return &loaded.functions;
}

}  // namespace korvex
