#include "desktop/mpris_service.h"

#include "desktop/mpris_player_adaptor.h"
#include "desktop/mpris_player_controls.h"
#include "desktop/mpris_root_adaptor.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QMetaProperty>
#include <QTimer>

MprisService::MprisService(MprisPlayerControls& controls, QObject* parent,
                           const QDBusConnection& bus)
    : QObject(parent), controls_(controls), bus_(bus) {
    // Qt finds the interfaces through the adaptors, which must be children of the object.
    new MprisRootAdaptor(controls_, this);
    player_ = new MprisPlayerAdaptor(controls_, this);
    if (!bus_.isConnected() || !bus_.registerObject(QString::fromLatin1(OBJECT_PATH), this,
                                                    QDBusConnection::ExportAdaptors)) {
        return;
    }
    QString name = QString::fromLatin1(SERVICE);
    if (!bus_.registerService(name)) {
        name += QStringLiteral(".instance%1").arg(QCoreApplication::applicationPid());
        if (!bus_.registerService(name)) {
            bus_.unregisterObject(QString::fromLatin1(OBJECT_PATH));
            return;
        }
    }
    service_name_ = name;
    announced_ = announced_properties();
    connect(&controls_, &MprisPlayerControls::changed, this, &MprisService::schedule_announce);
    connect(&controls_, &MprisPlayerControls::seeked, this, &MprisService::announce_seek);
}

MprisService::~MprisService() {
    if (!service_name_.isEmpty()) {
        bus_.unregisterService(service_name_);
        bus_.unregisterObject(QString::fromLatin1(OBJECT_PATH));
    }
}

QVariantMap MprisService::announced_properties() const {
    QVariantMap out;
    const QMetaObject* meta = player_->metaObject();
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty p = meta->property(i);
        // The position moves on by itself; listeners work it out from the rate.
        if (qstrcmp(p.name(), "Position") != 0) {
            out.insert(QString::fromLatin1(p.name()), p.read(player_));
        }
    }
    return out;
}

// One action often changes several things in a row (a new track stops, loads and plays):
// they go out together, once the action is done.
void MprisService::schedule_announce() {
    if (!announce_pending_) {
        announce_pending_ = true;
        QTimer::singleShot(0, this, &MprisService::announce_changes);
    }
}

void MprisService::announce_changes() {
    announce_pending_ = false;
    const QVariantMap now = announced_properties();
    QVariantMap changed;
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        if (announced_.value(it.key()) != it.value()) {
            changed.insert(it.key(), it.value());
        }
    }
    announced_ = now;
    if (changed.isEmpty()) {
        return;
    }
    // Qt's adaptors do not send this signal by themselves.
    QDBusMessage signal = QDBusMessage::createSignal(
        QString::fromLatin1(OBJECT_PATH), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"));
    signal << QString::fromLatin1(MprisPlayerAdaptor::INTERFACE) << changed << QStringList();
    bus_.send(signal);
}

void MprisService::announce_seek(qint64 position_ms) {
    emit player_->Seeked(qlonglong(position_ms) * 1000);
}
