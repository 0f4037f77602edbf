#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

// The desktop's side of the player's MPRIS service: a connection of its own to the session bus,
// calls that wait for their answer while the event loop runs (the service lives in this same
// thread), and a record of the signals the service sends.
class MprisClient : public QObject {
    Q_OBJECT

public:
    static inline const QString ROOT = QStringLiteral("org.mpris.MediaPlayer2");
    static inline const QString PLAYER = QStringLiteral("org.mpris.MediaPlayer2.Player");
    static inline const QString PATH = QStringLiteral("/org/mpris/MediaPlayer2");

    explicit MprisClient(const QString& service);
    ~MprisClient() override;

    QDBusConnection& bus() { return bus_; }
    // The answer to a method call on the player's object.
    QDBusMessage call(const QString& interface, const QString& method,
                      const QVariantList& args = {});
    // A property's value, with D-Bus wrappings taken off (a{sv} as QVariantMap).
    QVariant get(const QString& interface, const QString& property);
    QDBusMessage set(const QString& interface, const QString& property, const QVariant& value);
    // Returns once the service has carried out every call made before: each call's work runs
    // after its answer, before the service answers a later call.
    void sync();

    // PropertiesChanged of the player interface, in order, values unwrapped as by get.
    QList<QVariantMap> changes;
    // Seeked positions in microseconds, in order.
    QList<qlonglong> seeks;

    // Takes D-Bus wrappings off a received value.
    static QVariant unwrap(const QVariant& value);

private slots:
    void on_properties_changed(const QString& interface, const QVariantMap& changed,
                               const QStringList& invalidated);
    void on_seeked(qlonglong position);

private:
    QString name_;
    QDBusConnection bus_;
    QString service_;
};
