#include "app/root_settings.h"
#include "app/settings.h"
#include "support/audio_fixtures.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Settings text with $APP and $OUT standing for the two temporary folders.
QByteArray expand(QByteArray text, const QString& app, const QString& out) {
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
    void save_writes_exact_ascii_bytes_and_reads_back() {
        QTemporaryDir app;
        // Known keys in another order, unknown keys in their own order.
        fixtures::write_bytes(
            app.path() + "/settings.json",
            "{\"zeta\": [1, {\"k\": true}], \"bg_color\": \"#000000\", \"alpha\": null}");
        Settings settings(app.path());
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

        Settings again(app.path());
        QCOMPARE(again.text("last_root"), root);
        QCOMPARE(again.serialise(), expected);
    }

    void unusable_file_leaves_defaults_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{\"bg_color\": \"#000000\"}");
        QTest::newRow("syntax error") << QByteArray("{\"bg_color\": \"#000000\",");
        QTest::newRow("top level array") << QByteArray("[{\"bg_color\": \"#000000\"}]");
        QTest::newRow("top level number") << QByteArray("42");
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("invalid utf-8") << QByteArray("{\"bg_color\": \"\xff\"}");
    }
    void unusable_file_leaves_defaults() {
        QFETCH(QByteArray, bytes);
        QTemporaryDir app;
        fixtures::write_bytes(app.path() + "/settings.json", bytes);
        Settings settings(app.path());
        QCOMPARE(settings.data, Settings::defaults(app.path()));
        // The faulty file stays until a save replaces it.
        QCOMPARE(fixtures::read_bytes(settings.path), bytes);
        settings.save();
        QCOMPARE(fixtures::read_bytes(settings.path), settings.serialise());
    }

    void folder_in_place_of_file_and_unwritable_folder() {
        QTemporaryDir app;
        QVERIFY(QDir(app.path()).mkdir("settings.json"));
        Settings settings(app.path());
        QCOMPARE(settings.data, Settings::defaults(app.path()));
        settings.set_text("bg_color", "#111111");
        settings.save(); // reported on standard error only
        QCOMPARE(settings.text("bg_color"), QString("#111111"));
    }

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

    void resolve_root_data() {
        QTest::addColumn<QByteArray>("file");     // settings.json; empty: no file
        QTest::addColumn<QStringList>("folders"); // made before the start
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("subdir_after"); // library_subdir in the file afterwards
        QTest::addColumn<bool>("rewritten");
        QTest::newRow("no file") << QByteArray() << QStringList() << "$APP"
                                 << "." << true;
        QTest::newRow("existing library_subdir")
            << QByteArray("{\"last_root\": \"$OUT\", \"library_subdir\": \" Music \"}")
            << QStringList{"$APP/Music"} << "$APP/Music"
            << " Music " << false;
        QTest::newRow("missing library_subdir, last_root elsewhere")
            << QByteArray("{\"last_root\": \"$OUT\", \"library_subdir\": \"Gone\"}")
            << QStringList{"$OUT"} << "$OUT"
            << "Gone" << false;
        QTest::newRow("missing library_subdir, last_root inside")
            << QByteArray("{\"last_root\": \"$APP/Music/Rock\", \"library_subdir\": \"Gone\"}")
            << QStringList{"$APP/Music/Rock"} << "$APP/Music/Rock"
            << "Music/Rock" << true;
        QTest::newRow("both missing")
            << QByteArray("{\"last_root\": \"$OUT/missing\", \"library_subdir\": \"\"}")
            << QStringList() << "$APP"
            << "" << false;
        QTest::newRow("syntax error") << QByteArray("{\"last_root\": ") << QStringList() << "$APP"
                                      << "." << true;
        QTest::newRow("last_root a number")
            << QByteArray("{\"last_root\": 5}") << QStringList() << "$APP"
            << "." << true;
        QTest::newRow("last_root null, library_subdir a number")
            << QByteArray("{\"last_root\": null, \"library_subdir\": 3}") << QStringList() << "$APP"
            << "." << true;
        QTest::newRow("absolute library_subdir")
            << QByteArray("{\"last_root\": \"$APP\", \"library_subdir\": \"$OUT\"}")
            << QStringList{"$OUT"} << "$OUT"
            << "$OUT" << false;
    }
    void resolve_root() {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, folders);
        QFETCH(QString, root);
        QFETCH(QString, subdir_after);
        QFETCH(bool, rewritten);
        QTemporaryDir app_tmp;
        QTemporaryDir out_tmp;
        const QString app = app_tmp.path();
        const QString out = out_tmp.path() + "/elsewhere";
        const QString file_path = app + "/settings.json";
        for (const QString& folder : folders) {
            QVERIFY(QDir().mkpath(expand(folder, app, out)));
        }
        if (!file.isEmpty()) {
            fixtures::write_bytes(file_path, expand(file, app, out));
        }
        const QByteArray before = fixtures::read_bytes(file_path);

        Settings settings(app);
        QCOMPARE(resolve_root_from_settings(settings, app), expand(root, app, out));

        const QByteArray after = fixtures::read_bytes(file_path);
        QCOMPARE(after != before, rewritten);
        Settings reread(app);
        QCOMPARE(reread.text("library_subdir"), expand(subdir_after, app, out));
        if (rewritten) {
            QCOMPARE(after, settings.serialise());
        }
    }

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
        fixtures::write_bytes(app.path() + "/settings.json",
                              "{\"library_subdir\": \"Old\", \"extra\": 1}");
        Settings settings(app.path());
        const QString root = expand(chosen, app.path(), out.path());
        ::remember_root(settings, app.path(), root);
        Settings reread(app.path());
        QCOMPARE(reread.text("library_subdir"), subdir);
        QCOMPARE(reread.text("last_root"), root);
        QVERIFY(reread.data.contains("extra"));
    }
};

QTEST_MAIN(SettingsTest)
#include "tst_settings.moc"
