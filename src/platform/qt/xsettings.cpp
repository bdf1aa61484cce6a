#include "platform/qt/xsettings.h"

#include <xcb/xcb.h>

#include <QtGui/qguiapplication_platform.h>
#include <QGuiApplication>
#include <cstdlib>
#include <memory>

#include "platform/qt/xcb_atom.h"

namespace korvex {

namespace {

enum SettingType : quint8 { kInteger = 0, kString = 1, kColor = 2 };

// Reads the data as the byte order it names; every read is bounds-checked.
class Reader {
public:
    explicit Reader(const QByteArray& data) : m_data(data) {}
    bool ok() const { return m_ok; }
    void setBigEndian(bool big) { m_big = big; }
    quint8 card8() {
        const QByteArray b = bytes(1);
        return b.isEmpty() ? 0 : quint8(b[0]);
    }
    quint16 card16() {
        const QByteArray b = bytes(2);
        if (b.size() < 2) return 0;
        const quint16 hi = quint8(b[m_big ? 0 : 1]), lo = quint8(b[m_big ? 1 : 0]);
        return quint16(hi << 8 | lo);
    }
    quint32 card32() {
        const QByteArray b = bytes(4);
        if (b.size() < 4) return 0;
        quint32 v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | quint8(b[m_big ? i : 3 - i]);
        return v;
    }
    // `length` bytes, then the padding to a multiple of four.
    QByteArray padded(quint32 length) {
        const QByteArray b = bytes(length);
        skip((4 - length % 4) % 4);
        return b;
    }
    void skip(quint64 length) { bytes(length); }

private:
    QByteArray bytes(quint64 length) {
        if (!m_ok || length > quint64(m_data.size() - m_at)) {
            m_ok = false;
            return {};
        }
        const QByteArray b = m_data.mid(m_at, qsizetype(length));
        m_at += qsizetype(length);
        return b;
    }

    const QByteArray& m_data;
    qsizetype m_at = 0;
    bool m_big = false;
    bool m_ok = true;
};

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

}  // namespace

QString xSettingsString(const QByteArray& data, const QByteArray& name) {
    Reader r(data);
    // LSBFirst is 0, MSBFirst 1, as in the X protocol.
    r.setBigEndian(r.card8() == 1);
    r.skip(3);
    r.card32();  // serial
    const quint32 count = r.card32();
    for (quint32 i = 0; i < count && r.ok(); ++i) {
        const quint8 type = r.card8();
        r.skip(1);
        const QByteArray settingName = r.padded(r.card16());
        r.card32();  // serial of the last change
        switch (type) {
            case kInteger:
                r.skip(4);
                break;
            case kString: {
                const QByteArray value = r.padded(r.card32());
                if (r.ok() && settingName == name) return QString::fromUtf8(value);
                break;
            }
            case kColor:
                r.skip(8);
                break;
            default:
                return {};  // no way to step over an unknown kind
        }
    }
    return {};
}

QString desktopXSetting(const QByteArray& name) {
    // A program without a GUI (a test's) has no display to ask.
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return {};
    // The manager of screen 0: one screen spans every monitor on today's X.
    const xcb_atom_t selection = internAtom(c, "_XSETTINGS_S0");
    const xcb_atom_t property = internAtom(c, "_XSETTINGS_SETTINGS");
    if (selection == XCB_ATOM_NONE || property == XCB_ATOM_NONE) return {};
    const Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
    if (!owner || owner->owner == XCB_WINDOW_NONE) return {};
    // Up to 256 KiB: settings are a few kilobytes.
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, owner->owner, property, property, 0, 65536), nullptr));
    if (!reply || reply->format != 8) return {};
    const QByteArray data(static_cast<const char*>(xcb_get_property_value(reply.get())),
                          xcb_get_property_value_length(reply.get()));
    return xSettingsString(data, name);
}

}  // namespace korvex
