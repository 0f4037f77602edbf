/*
 * Talks to a media player service over the session bus and records the signals it sends. Property
 * reads and writes go through call, which sends a message and runs the event loop until the reply
 * is in. Values from replies and change signals pass through unwrap, so tests compare plain Qt
 * types. Signals are appended while the event loop runs, so the lists can grow during any call.
 */
#include "support/mpris_client.h"

#include <QDBusArgument>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QSignalSpy>

namespace {

int next_client = 0;

} // namespace

// The counter gives each client its own connection name; a repeated name would hand back the
// existing connection. bus_ is built from name_, so name_ must stay declared before it.
MprisClient::MprisClient(const QString& service)
    : name_(QStringLiteral("mpris-client-%1").arg(++next_client)),
      bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name_)), service_(service) {
    bus_.connect(service_, PATH, QStringLiteral("org.freedesktop.DBus.Properties"),
                 QStringLiteral("PropertiesChanged"), this,
                 SLOT(on_properties_changed(QString, QVariantMap, QStringList)));
    bus_.connect(service_, PATH, PLAYER, QStringLiteral("Seeked"), this,
                 SLOT(on_seeked(qlonglong)));
}

MprisClient::~MprisClient() {
    QDBusConnection::disconnectFromBus(name_);
}

QDBusMessage MprisClient::call(const QString& interface, const QString& method,
                               const QVariantList& args) {
    QDBusMessage message = QDBusMessage::createMethodCall(service_, PATH, interface, method);
    message.setArguments(args);
    // The call gives up after 10 seconds with an error reply, so the 15 second wait below outlasts
    // it.
    QDBusPendingCall pending = bus_.asyncCall(message, 10000);
    QDBusPendingCallWatcher watcher(pending);
    QSignalSpy done(&watcher, &QDBusPendingCallWatcher::finished);
    if (!watcher.isFinished()) {
        done.wait(15000);
    }
    return pending.reply();
}

QVariant MprisClient::get(const QString& interface, const QString& property) {
    const QDBusMessage reply = call(QStringLiteral("org.freedesktop.DBus.Properties"),
                                    QStringLiteral("Get"), {interface, property});
    return reply.arguments().isEmpty() ? QVariant() : unwrap(reply.arguments().first());
}

QDBusMessage MprisClient::set(const QString& interface, const QString& property,
                              const QVariant& value) {
    return call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"),
                {interface, property, QVariant::fromValue(QDBusVariant(value))});
}

void MprisClient::sync() {
    get(ROOT, QStringLiteral("Identity"));
}

QVariant MprisClient::unwrap(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<QDBusVariant>()) {
        // Recurses because a variant may hold another variant or a container.
        return unwrap(value.value<QDBusVariant>().variant());
    }
    if (value.metaType() != QMetaType::fromType<QDBusArgument>()) {
        return value;
    }
    const auto arg = value.value<QDBusArgument>();
    if (arg.currentSignature() == QLatin1String("as")) {
        return qdbus_cast<QStringList>(arg);
    }
    // Whatever is not a string list is read as a{sv}, and each of its values may be wrapped again.
    QVariantMap map = qdbus_cast<QVariantMap>(arg);
    for (auto it = map.begin(); it != map.end(); ++it) {
        it.value() = unwrap(it.value());
    }
    return map;
}

void MprisClient::on_properties_changed(const QString& interface, const QVariantMap& changed,
                                        const QStringList&) {
    // The signal is shared by the object's interfaces, so changes to the others arrive here too.
    if (interface != PLAYER) {
        return;
    }
    QVariantMap values;
    for (auto it = changed.cbegin(); it != changed.cend(); ++it) {
        values.insert(it.key(), unwrap(it.value()));
    }
    changes << values;
}

void MprisClient::on_seeked(qlonglong position) {
    seeks << position;
}
