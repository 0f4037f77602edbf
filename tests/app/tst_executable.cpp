#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// The staged program as a user starts it: alone in a folder, which becomes its home.
class ExecutableTest : public QObject {
    Q_OBJECT

    QString stage(const QTemporaryDir& dir) {
        // A folder of its own, so the library's sibling folders stay inside the temporary one.
        QDir(dir.path()).mkdir("app");
        const QString exe = dir.path() + "/app/bramble";
        if (!QFile::copy(QStringLiteral(BRAMBLE_BINARY_DIR "/bramble"), exe)) {
            return QString();
        }
        QFile::setPermissions(exe, QFile::permissions(exe) | QFileDevice::ExeOwner);
        return exe;
    }

    static QProcessEnvironment offscreen() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        return env;
    }

private slots:
    void starts_in_an_empty_folder_and_keeps_running() {
        QTemporaryDir dir;
        const QString exe = stage(dir);
        QVERIFY(!exe.isEmpty());
        QProcess p;
        p.setProcessEnvironment(offscreen());
        p.setWorkingDirectory(
            QDir::tempPath()); // the folder comes from the executable, not the cwd
        p.start(exe, {});
        QVERIFY(p.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.path() + "/app/library.sqlite3"), 20000);
        QVERIFY(!p.waitForFinished(1500));
        QCOMPARE(p.state(), QProcess::Running);
        p.kill();
        p.waitForFinished();
    }

    void a_store_that_is_not_a_database_stops_the_start_with_its_diagnostic() {
        QTemporaryDir dir;
        const QString exe = stage(dir);
        QVERIFY(!exe.isEmpty());
        QFile junk(dir.path() + "/app/library.sqlite3");
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray(2048, 'z'));
        junk.close();
        QProcess p;
        p.setProcessEnvironment(offscreen());
        p.start(exe, {});
        // The diagnostic goes to standard error first; then the program waits in its box
        // (what it says and the exit status after it are checked in process elsewhere).
        QString err;
        QTRY_VERIFY_WITH_TIMEOUT(
            (err += QString::fromUtf8(p.readAllStandardError())).contains("file is not a database"),
            20000);
        QVERIFY2(err.contains("SqliteError"), qPrintable(err));
        QCOMPARE(p.state(), QProcess::Running);
        p.kill();
        p.waitForFinished();
        QCOMPARE(QFile(dir.path() + "/app/library.sqlite3").size(), 2048);
    }
};

QTEST_GUILESS_MAIN(ExecutableTest)
#include "tst_executable.moc"
