#include "desktop/mpris_root_adaptor.h"

#include "desktop/mpris_player_controls.h"

MprisRootAdaptor::MprisRootAdaptor(MprisPlayerControls& controls, QObject* parent)
    : QDBusAbstractAdaptor(parent), controls_(controls) {}

// Both run after the call has been answered: closing may ask the user first.
void MprisRootAdaptor::Raise() {
    QMetaObject::invokeMethod(&controls_, &MprisPlayerControls::raise, Qt::QueuedConnection);
}

void MprisRootAdaptor::Quit() {
    QMetaObject::invokeMethod(&controls_, &MprisPlayerControls::quit, Qt::QueuedConnection);
}
