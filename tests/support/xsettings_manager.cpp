#include "support/xsettings_manager.h"

#include <xcb/xcb.h>

#include <cstdlib>

#include "platform/qt/xcb_atom.h"

namespace korvex::test {

namespace {

class Writer {
public:
    explicit Writer(bool big) : m_big(big) {}
    void card8(quint8 v) { m_data.append(char(v)); }
    void card16(quint16 v) { number(v, 2); }
    void card32(quint32 v) { number(v, 4); }
    void padded(const QByteArray& b) {
        m_data += b;
        m_data.append((4 - b.size() % 4) % 4, '\0');
    }
    QByteArray data() const { return m_data; }

private:
    void number(quint32 v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            const int shift = 8 * (m_big ? bytes - 1 - i : i);
            m_data.append(char((v >> shift) & 0xff));
        }
    }
    bool m_big;
    QByteArray m_data;
};

}  // namespace

QByteArray xsettingsData(const QList<XSetting>& settings, bool bigEndian) {
    Writer w(bigEndian);
    w.card8(bigEndian ? 1 : 0);
    w.card8(0);
    w.card16(0);
    w.card32(1);  // serial
    w.card32(quint32(settings.size()));
    for (const XSetting& s : settings) {
        w.card8(s.type);
        w.card8(0);
        w.card16(quint16(s.name.size()));
        w.padded(s.name);
        w.card32(0);  // last change
        switch (s.type) {
            case XSetting::Integer:
                w.card32(quint32(s.integer));
                break;
            case XSetting::String:
                w.card32(quint32(s.string.size()));
                w.padded(s.string);
                break;
            case XSetting::Color:
                for (int i = 0; i < 4; ++i) w.card16(0x8000);
                break;
        }
    }
    return w.data();
}

XSettingsManager::~XSettingsManager() {
    if (m_connection) xcb_disconnect(m_connection);
}

bool XSettingsManager::start(const QString& display, const QByteArray& data, QString* why) {
    auto fail = [why](const QString& text) {
        if (why) *why = text;
        return false;
    };
    m_connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    if (xcb_connection_has_error(m_connection))
        return fail(QStringLiteral("no connection to the display ") + display);
    xcb_connection_t* c = m_connection;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_atom_t selection = internAtom(c, "_XSETTINGS_S0");
    const xcb_atom_t property = internAtom(c, "_XSETTINGS_SETTINGS");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, property, property, 8,
                        quint32(data.size()), data.constData());
    xcb_set_selection_owner(c, window, selection, XCB_CURRENT_TIME);
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const bool owned = owner && owner->owner == window;
    std::free(owner);
    return owned || fail(QStringLiteral("another settings manager holds the selection"));
}

}  // namespace korvex::test
