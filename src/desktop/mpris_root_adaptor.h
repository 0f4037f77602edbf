#pragma once

#include <QDBusAbstractAdaptor>
#include <QStringList>

class MprisPlayerControls;

// The MPRIS root interface: who the player is, and bringing its window up or closing it.
// D-Bus names its members, so they keep the interface's spelling.
class MprisRootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ can_quit)
    Q_PROPERTY(bool CanRaise READ can_raise)
    Q_PROPERTY(bool HasTrackList READ has_track_list)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktop_entry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supported_uri_schemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supported_mime_types)

public:
    static constexpr const char* IDENTITY = "Bramble";
    // The name of the desktop file, without ".desktop".
    static constexpr const char* DESKTOP_ENTRY = "bramble";

    MprisRootAdaptor(MprisPlayerControls& controls, QObject* parent);

    bool can_quit() const { return true; }
    bool can_raise() const { return true; }
    bool has_track_list() const { return false; }
    QString identity() const { return QString::fromLatin1(IDENTITY); }
    QString desktop_entry() const { return QString::fromLatin1(DESKTOP_ENTRY); }
    // Nothing is opened from outside (OpenUri does nothing), so none are offered.
    QStringList supported_uri_schemes() const { return {}; }
    QStringList supported_mime_types() const { return {}; }

public slots:
    void Raise();
    void Quit();

private:
    MprisPlayerControls& controls_;
};
