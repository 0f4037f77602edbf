#include "sound/audio_sink_output.h"

#include <QTemporaryDir>
#include <QtTest>

// With no sound server to talk to, starting playback fails with a message, not silently.
class AudioSinkWithoutDeviceTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Before the first use of the audio devices, point the sound client at nothing.
        qputenv("PULSE_SERVER", (dir_.path() + "/no-server").toUtf8());
        qputenv("PULSE_RUNTIME_PATH", dir_.path().toUtf8());
        qputenv("XDG_RUNTIME_DIR", dir_.path().toUtf8());
    }

    void starting_fails_with_a_message() {
        AudioSinkOutput output;
        try {
            output.play(std::make_shared<PcmStream>(0));
            QFAIL("playback started without a device");
        } catch (const std::runtime_error& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QString("No audio output device is available."));
        }
    }

private:
    QTemporaryDir dir_;
};

QTEST_MAIN(AudioSinkWithoutDeviceTest)
#include "tst_audio_sink_without_device.moc"
