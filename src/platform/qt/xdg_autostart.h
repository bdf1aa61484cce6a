#pragma once

#include <QString>

#include "platform/autostart.h"

namespace korvex {

// Autostart entries in the XDG autostart folder, one file per profile:
// korvex-web-checker-<profile>.desktop, which starts that profile's watch
// (--profile NAME --start).
class XdgAutostart : public Autostart {
public:
    // `folder` holds the entries; `program` is what they run.
    explicit XdgAutostart(QString folder = defaultFolder(), QString program = defaultProgram());

    bool enabled(const QString& profile) const override;
    bool setEnabled(const QString& profile, bool on) override;

    // $XDG_CONFIG_HOME/autostart, or ~/.config/autostart.
    static QString defaultFolder();
    // The program by its name where the search path finds this very one,
    // else by its full path.
    static QString defaultProgram();
    static QString entryFile(const QString& profile);
    // The entry's text; `icon` may be empty.
    static QString entryText(const QString& program, const QString& profile, const QString& icon);

private:
    QString m_folder;
    QString m_program;
};

}  // namespace korvex
