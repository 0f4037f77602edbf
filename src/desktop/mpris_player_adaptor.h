#pragma once

#include "desktop/mpris_player_state.h"

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QVariantMap>

class MprisPlayerControls;

// The MPRIS player interface over the player's controls. The desktop's calls run after they
// have been answered, so a box a command shows never holds up the caller. D-Bus names its
// members, so they keep the interface's spelling.
class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playback_status)
    Q_PROPERTY(QString LoopStatus READ loop_status WRITE set_loop_status)
    Q_PROPERTY(double Rate READ rate WRITE set_rate)
    Q_PROPERTY(bool Shuffle READ shuffle WRITE set_shuffle)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE set_volume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(bool CanGoNext READ can_go_next)
    Q_PROPERTY(bool CanGoPrevious READ can_go_previous)
    Q_PROPERTY(bool CanPlay READ can_play)
    Q_PROPERTY(bool CanPause READ can_pause)
    Q_PROPERTY(bool CanSeek READ can_seek)
    Q_PROPERTY(bool CanControl READ can_control)

public:
    static constexpr const char* INTERFACE = "org.mpris.MediaPlayer2.Player";
    // The track id that means "no track".
    static constexpr const char* NO_TRACK = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

    MprisPlayerAdaptor(MprisPlayerControls& controls, QObject* parent);

    // The D-Bus id of a track: the same key always gives the same id.
    static QDBusObjectPath track_id(const MprisTrack& track);
    // The metadata map of a track; nothing loaded gives the "no track" id alone.
    static QVariantMap metadata_of(const MprisTrack& track);

    QString playback_status() const;
    QString loop_status() const;
    // An unknown status is ignored.
    void set_loop_status(const QString& status);
    // Plays at normal speed only: a rate asked for is ignored.
    double rate() const { return 1.0; }
    void set_rate(double) {}
    bool shuffle() const;
    void set_shuffle(bool on);
    QVariantMap metadata() const;
    double volume() const;
    void set_volume(double volume);
    qlonglong position() const;
    bool can_go_next() const;
    bool can_go_previous() const;
    bool can_play() const;
    bool can_pause() const;
    bool can_seek() const;
    bool can_control() const { return true; }

public slots:
    void Next();
    void Previous();
    void Pause();
    void PlayPause();
    void Stop();
    void Play();
    // Moves by offset microseconds; before the start seeks to 0, past the end goes to the next.
    void Seek(qlonglong Offset);
    // Moves to position microseconds when TrackId is the loaded track and position is within it.
    void SetPosition(const QDBusObjectPath& TrackId, qlonglong Position);
    // Opening files from outside is not offered.
    void OpenUri(const QString& Uri);

signals:
    void Seeked(qlonglong Position);

private:
    // Runs fn on the controls once the call has been answered.
    template <typename Fn> void later(Fn fn);

    MprisPlayerControls& controls_;
};
