/*
 * Checks how settings.json is read, written and protected, and how the library root is worked out
 * from it. Settings loads the file when it is constructed, set_text() changes only the values in
 * memory, and save() writes them out; the tests therefore compare the bytes on disk and often read
 * them back through a second Settings. A file that cannot be used yields the defaults plus a
 * load_error, and its bytes must not be lost by a later save. resolve_root_from_settings() and
 * remember_root() work on top of this and may rewrite the file themselves.
 */
#include "app/error_log.h"
#include "app/root_availability.h"
#include "app/root_settings.h"
#include "app/settings.h"
#include "support/audio_fixtures.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Settings text with $APP and $OUT standing for the two temporary folders.
QByteArray expand(QByteArray text, const QString& app, const QString& out) {
    // This overload fills in file contents, where the paths must be UTF-8 bytes; the QString one
    // below serves paths and expected values.
    text.replace("$APP", app.toUtf8());
    text.replace("$OUT", out.toUtf8());
    return text;
}

QString expand(QString text, const QString& app, const QString& out) {
    return text.replace("$APP", app).replace("$OUT", out);
}

} // namespace

class SettingsTest : public QObject {
    Q_OBJECT

private slots:
    // The written order is fixed: the known keys first, with absent ones filled from the defaults,
    // then unknown keys in the order they were read. So "zeta" stays before "alpha", although
    // "bg_color" stood between them.
    void save_writes_exact_ascii_bytes_and_reads_back() {
        QTemporaryDir app;
        // Known keys in another order, unknown keys in their own order.
        fixtures::write_bytes(
            app.path() + "/settings.json",
            "{\"zeta\": [1, {\"k\": true}], \"bg_color\": \"#000000\", \"alpha\": null}");
        Settings settings(app.path());
        // Covers each kind of escaping: backslash, quote, a character within the BMP and one
        // beyond it.
        const QString root = QString::fromUtf8("D:\\M\xc3\xbasica\\\xf0\x9f\x8e\xb5 \"x\"");
        settings.set_text("last_root", root);
        settings.save();
        const QByteArray expected = "{\n"
                                    "  \"last_root\": \"D:\\\\M\\u00fasica\\\\\\ud83c\\udfb5 "
                                    "\\\"x\\\"\",\n"
                                    "  \"bg_color\": \"#000000\",\n"
                                    "  \"genre_color\": \"#7FB3FF\",\n"
                                    "  \"artist_color\": \"#FFB86B\",\n"
                                    "  \"album_color\": \"#7FE3AE\",\n"
                                    "  \"library_subdir\": \"\",\n"
                                    "  \"zeta\": [\n"
                                    "    1,\n"
                                    "    {\n"
                                    "      \"k\": true\n"
                                    "    }\n"
                                    "  ],\n"
                                    "  \"alpha\": null\n"
                                    "}";
        QCOMPARE(fixtures::read_bytes(settings.path), expected);

        // Reading the file back and serialising it again must give the same bytes, or the file
        // would change with each run.
        Settings again(app.path());
        QCOMPARE(again.text("last_root"), root);
        QCOMPARE(again.serialise(), expected);
    }

    // Some of these rows hold a readable bg_color. It must not come through: a file is taken whole
    // or not at all.
    void unusable_file_leaves_defaults_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{\"bg_color\": \"#000000\"}");
        QTest::newRow("syntax error") << QByteArray("{\"bg_color\": \"#000000\",");
        // Valid JSON is not enough; the top level has to be an object.
        QTest::newRow("top level array") << QByteArray("[{\"bg_color\": \"#000000\"}]");
        QTest::newRow("top level number") << QByteArray("42");
        // A file with no bytes is an error, unlike a missing file, with which resolve_root()
        // starts normally on the application folder.
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("invalid utf-8") << QByteArray("{\"bg_color\": \"\xff\"}");
    }
    void unusable_file_leaves_defaults() {
        QFETCH(QByteArray, bytes);
        QTemporaryDir app;
        fixtures::write_bytes(app.path() + "/settings.json", bytes);
        const ErrorLog log(app.path() + "/bramble_errors.log");
        Settings settings(app.path(), &log);
        QCOMPARE(settings.data, Settings::defaults(app.path()));
        QVERIFY(settings.load_error);
        QVERIFY2(settings.load_error->contains(settings.path), qPrintable(*settings.load_error));
        // Loading alone never touches the faulty file.
        QCOMPARE(fixtures::read_bytes(settings.path), bytes);
        // With read_only set, save() writes nothing and moves nothing, so the bytes stay as they
        // were.
        settings.read_only = true;
        settings.save();
        QCOMPARE(fixtures::read_bytes(settings.path), bytes);

        // The first save moves the faulty file aside, whole, and says where.
        settings.read_only = false;
        settings.save();
        QCOMPARE(fixtures::read_bytes(settings.path), settings.serialise());
        const QStringList aside =
            QDir(app.path()).entryList({"settings.json.unreadable-*"}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        // The ending is a date of eight digits and a time of six.
        QVERIFY(QRegularExpression("^settings\\.json\\.unreadable-\\d{8}-\\d{6}$")
                    .match(aside[0])
                    .hasMatch());
        QCOMPARE(fixtures::read_bytes(app.path() + "/" + aside[0]), bytes);
        // The log has to name both the settings file and the place it was moved to, so that the
        // user can find the old contents.
        const QString logged = QString::fromUtf8(fixtures::read_bytes(log.path()));
        QVERIFY2(logged.contains("SETTINGS: ") && logged.contains(settings.path) &&
                     logged.contains(app.path() + "/" + aside[0]),
                 qPrintable(logged));
        settings.save(); // the new file is a good one: nothing more is moved
        QCOMPARE(QDir(app.path()).entryList({"settings.json.unreadable-*"}).size(), 1);
    }

    // When the faulty file cannot be moved aside, save() must not overwrite it, since that would
    // destroy the only copy. The refusal lasts as long as this Settings object.
    void unreadable_file_that_cannot_be_moved_aside_blocks_saves() {
        QTemporaryDir app;
        const QByteArray bytes = "{\"last_root\": \"/music\",";
        fixtures::write_bytes(app.path() + "/settings.json", bytes);
        Settings settings(app.path());
        QProcess chattr;
        // The immutable flag on the folder stops entries from being created, renamed or removed,
        // even by root, whom plain permission bits would not stop. Setting it needs privileges,
        // hence the skip below.
        chattr.start("chattr", {"+i", app.path()});
        if (!chattr.waitForFinished(10000) || chattr.exitCode() != 0) {
            QSKIP("chattr is not available");
        }
        settings.save();
        // The flag is cleared before any check: a failing check returns from the test at once, and
        // QTemporaryDir could not delete an immutable folder.
        QProcess::execute("chattr", {"-i", app.path()});
        settings.save(); // still none in this run, though the folder is writable again
        QCOMPARE(fixtures::read_bytes(settings.path), bytes);
        // The pattern requires a dot after "json", so it finds files moved aside but not
        // settings.json itself.
        QCOMPARE(QDir(app.path()).entryList({"settings.json.*"}).size(), 0);
    }

    void folder_in_place_of_file_and_unwritable_folder() {
        QTemporaryDir app;
        // A folder under the file's name can be neither read nor written as a file.
        QVERIFY(QDir(app.path()).mkdir("settings.json"));
        Settings settings(app.path());
        QCOMPARE(settings.data, Settings::defaults(app.path()));
        settings.set_text("bg_color", "#111111");
        settings.save(); // reported on standard error only
        // The value set stays in memory, whatever became of the save.
        QCOMPARE(settings.text("bg_color"), QString("#111111"));
    }

    // text() returns only JSON strings. A number, a null, an array and an absent key all give the
    // caller's fallback, which is an empty string when none is passed.
    void text_of_other_types_gives_fallback() {
        QTemporaryDir app;
        fixtures::write_bytes(
            app.path() + "/settings.json",
            "{\"last_root\": 5, \"library_subdir\": null, \"bg_color\": [\"#1\"]}");
        Settings settings(app.path());
        QCOMPARE(settings.text("last_root", "fb"), QString("fb"));
        QCOMPARE(settings.text("library_subdir", "fb"), QString("fb"));
        QCOMPARE(settings.text("bg_color"), QString());
        QCOMPARE(settings.text("missing", "fb"), QString("fb"));
    }

    // Each row describes a settings file and the folders present at the start, then the expected
    // root, the library_subdir in the file afterwards, whether the file was rewritten and whether
    // the root is available.
    void resolve_root_data() {
        QTest::addColumn<QByteArray>("file");     // settings.json; empty: no file
        QTest::addColumn<QStringList>("folders"); // made before the start
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("subdir_after"); // library_subdir in the file afterwards
        QTest::addColumn<bool>("rewritten");
        QTest::addColumn<bool>("available");
        // With nothing remembered the application folder is the root, and this is written down at
        // once as ".".
        QTest::newRow("no file") << QByteArray() << QStringList() << "$APP"
                                 << "." << true << true;
        // The blanks are ignored when the folder is looked up but kept in the file. An existing
        // library_subdir decides the root, although last_root names another folder.
        QTest::newRow("existing library_subdir")
            << QByteArray("{\"last_root\": \"$OUT\", \"library_subdir\": \" Music \"}")
            << QStringList{"$APP/Music"} << "$APP/Music"
            << " Music " << false << true;
        // The root falls back to last_root. As that lies outside the application folder, the stale
        // "Gone" is left alone.
        QTest::newRow("missing library_subdir, last_root elsewhere")
            << QByteArray("{\"last_root\": \"$OUT\", \"library_subdir\": \"Gone\"}")
            << QStringList{"$OUT"} << "$OUT"
            << "Gone" << false << true;
        // Here last_root lies inside the application folder, so library_subdir is rewritten to the
        // relative "Music/Rock".
        QTest::newRow("missing library_subdir, last_root inside")
            << QByteArray("{\"last_root\": \"$APP/Music/Rock\", \"library_subdir\": \"Gone\"}")
            << QStringList{"$APP/Music/Rock"} << "$APP/Music/Rock"
            << "Music/Rock" << true << true;
        // A remembered root that is away stays the root, and the file stays as it is.
        QTest::newRow("last_root missing")
            << QByteArray("{\"last_root\": \"$OUT/missing\", \"library_subdir\": \"\"}")
            << QStringList() << "$OUT/missing"
            << "" << false << false;
        QTest::newRow("both missing: the relative root is named")
            << QByteArray("{\"last_root\": \"$APP/Music\", \"library_subdir\": \"Music\"}")
            << QStringList() << "$APP/Music"
            << "Music" << false << false;
        // Something by that name exists, but a plain file does not count as a root.
        QTest::newRow("library_subdir a file, last_root inside and missing")
            << QByteArray("{\"last_root\": \"$APP/Music\", \"library_subdir\": \"Music\"}")
            << QStringList{"#$APP/Music"} << "$APP/Music"
            << "Music" << false << false;
        QTest::newRow("library_subdir a dangling link")
            << QByteArray("{\"last_root\": \"$APP/Music\", \"library_subdir\": \"Music\"}")
            << QStringList{"@$APP/Music"} << "$APP/Music"
            << "Music" << false << false;
        // An unreadable file gives no root at all, rather than the application folder, and is not
        // rewritten.
        QTest::newRow("syntax error") << QByteArray("{\"last_root\": ") << QStringList() << ""
                                      << "" << false << false;
        // A value of the wrong type counts as not set, so this ends like the row without a file.
        QTest::newRow("last_root a number")
            << QByteArray("{\"last_root\": 5}") << QStringList() << "$APP"
            << "." << true << true;
        QTest::newRow("last_root null, library_subdir a number")
            << QByteArray("{\"last_root\": null, \"library_subdir\": 3}") << QStringList() << "$APP"
            << "." << true << true;
        // An absolute path is used as it stands, not joined to the application folder.
        QTest::newRow("absolute library_subdir")
            << QByteArray("{\"last_root\": \"$APP\", \"library_subdir\": \"$OUT\"}")
            << QStringList{"$OUT"} << "$OUT"
            << "$OUT" << false << true;
    }
    void resolve_root() {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, folders);
        QFETCH(QString, root);
        QFETCH(QString, subdir_after);
        QFETCH(bool, rewritten);
        QFETCH(bool, available);
        QTemporaryDir app_tmp;
        QTemporaryDir out_tmp;
        const QString app = app_tmp.path();
        // This subfolder is not created here, so $OUT exists only in rows that list it among their
        // folders.
        const QString out = out_tmp.path() + "/elsewhere";
        const QString file_path = app + "/settings.json";
        // "#path": a file in place of the folder; "@path": a link to a missing target.
        for (const QString& folder : folders) {
            // The marker is cut off before the placeholders are replaced, so "#$APP/Music" becomes
            // the path of the file to make.
            const bool marked = folder.startsWith('#') || folder.startsWith('@');
            const QString path = expand(folder.mid(marked ? 1 : 0), app, out);
            if (folder.startsWith('#')) {
                fixtures::write_bytes(path, "not a folder");
            } else if (folder.startsWith('@')) {
                QVERIFY(QFile::link(out + "/gone", path));
            } else {
                QVERIFY(QDir().mkpath(path));
            }
        }
        // The row without bytes must leave no file at all; an empty one would be a load error.
        if (!file.isEmpty()) {
            fixtures::write_bytes(file_path, expand(file, app, out));
        }
        const QByteArray before = fixtures::read_bytes(file_path);

        Settings settings(app);
        const ResolvedRoot resolved = resolve_root_from_settings(settings, app);
        QCOMPARE(resolved.root, expand(root, app, out));
        QCOMPARE(resolved.unavailable.isEmpty(), available);
        // After a load error the root is empty and the message is a different matter, so the text
        // is compared only for a root that is known but away.
        if (!available && !settings.load_error) {
            QCOMPARE(resolved.unavailable, root_unavailable_text(resolved.root));
        }

        const QByteArray after = fixtures::read_bytes(file_path);
        // Comparing bytes shows that a root which is merely away leaves the user's file exactly as
        // it was.
        QCOMPARE(after != before, rewritten);
        // Read from disk again, so that a change made only in memory would not pass.
        Settings reread(app);
        QCOMPARE(reread.text("library_subdir"), expand(subdir_after, app, out));
        if (rewritten) {
            QCOMPARE(after, settings.serialise());
        }
    }

    // library_subdir holds the chosen folder relative to the application folder: "." for that
    // folder itself, and empty for one outside it.
    void remember_root_data() {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("subdir");
        QTest::newRow("the application folder") << "$APP"
                                                << ".";
        QTest::newRow("inside") << "$APP/Music/A"
                                << "Music/A";
        QTest::newRow("outside") << "$OUT"
                                 << "";
    }
    void remember_root() {
        QFETCH(QString, chosen);
        QFETCH(QString, subdir);
        QTemporaryDir app;
        QTemporaryDir out;
        // The old library_subdir has to be replaced even when the choice lies outside. Since an
        // existing library_subdir wins over last_root at the next start, a stale one could bring
        // back the old root.
        fixtures::write_bytes(app.path() + "/settings.json",
                              "{\"library_subdir\": \"Old\", \"extra\": 1}");
        Settings settings(app.path());
        const QString root = expand(chosen, app.path(), out.path());
        ::remember_root(settings, app.path(), root);
        Settings reread(app.path());
        QCOMPARE(reread.text("library_subdir"), subdir);
        QCOMPARE(reread.text("last_root"), root);
        // Keys the program does not know survive the rewrite.
        QVERIFY(reread.data.contains("extra"));
    }
};

QTEST_MAIN(SettingsTest)
#include "tst_settings.moc"
