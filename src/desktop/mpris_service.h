#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

class MprisPlayerControls;
class MprisPlayerAdaptor;

// Offers the player to the desktop's media keys, panel widgets and lock screen over MPRIS on
// the session bus, for as long as it lives. Without a bus, or when the object path is taken on
// that connection, it offers nothing and says nothing: the program runs as before.
class MprisService : public QObject {
    Q_OBJECT

public:
    static constexpr const char* SERVICE = "org.mpris.MediaPlayer2.bramble";
    static constexpr const char* OBJECT_PATH = "/org/mpris/MediaPlayer2";

    explicit MprisService(MprisPlayerControls& controls, QObject* parent = nullptr,
                          const QDBusConnection& bus = QDBusConnection::sessionBus());
    ~MprisService() override;

    // The name owned on the bus: SERVICE, or SERVICE.instance<pid> when another program has
    // it; empty when nothing is offered.
    const QString& service_name() const { return service_name_; }

private:
    // The player's properties that announce their changes (all but the position).
    QVariantMap announced_properties() const;
    void schedule_announce();
    // Sends PropertiesChanged with what differs from the last announcement.
    void announce_changes();
    void announce_seek(qint64 position_ms);

    MprisPlayerControls& controls_;
    QDBusConnection bus_;
    MprisPlayerAdaptor* player_ = nullptr;
    QString service_name_;
    QVariantMap announced_;
    bool announce_pending_ = false;
};
