/*
 * Opens the error log viewer, the user guide and the about box as a user would, by menu action or
 * F1, and checks what they show and do. The dialogs run inside the call that opens them: a handler
 * queued in the scripted prompts receives the dialog, acts on it and returns its result. Values
 * are mostly copied out of the handler and checked after the call, and the log file on disk is
 * compared with the view. Each test has its own temporary application folder, so no log entries
 * carry over.
 */
#include "app/error_log.h"
#include "support/audio_fixtures.h"
#include "support/window_fixture.h"
#include "ui/action_registry.h"
#include "ui/error_log_dialog.h"
#include "ui/library_panel.h"
#include "ui/main_window.h"
#include "ui/playlist_list_widget.h"
#include "ui/playlist_panel.h"
#include "ui/playlist_table_widget.h"
#include "ui/transport_bar.h"
#include "ui/user_guide_dialog.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTreeView>
#include <QtTest>

namespace {

// The log lies directly in the application folder that the window is opened on.
QString log_path(const QTemporaryDir& app) {
    return app.path() + "/bramble_errors.log";
}

// Opens the error log viewer through the menu; the handler sees the dialog while it runs.
void view_error_log(MainWindow& w, ScriptedPrompts& prompts,
                    std::function<void(ErrorLogDialog&)> handler) {
    // The handler is copied into the queue and runs during trigger() below, so it may refer to the
    // caller's local variables. The dialog is closed by a real click on its button, and the result
    // that click leaves is passed on.
    prompts.dialogs.push_back([handler](QDialog& d) {
        auto& dialog = dynamic_cast<ErrorLogDialog&>(d);
        handler(dialog);
        QTest::mouseClick(dialog.btn_close, Qt::LeftButton);
        return dialog.result();
    });
    w.actions().action("help.error_log")->trigger();
}

} // namespace

class HelpMenuTest : public QObject {
    Q_OBJECT

private slots:
    void error_log_viewer_data() {
        QTest::addColumn<QByteArray>("content"); // written as the log; "<dir>" puts a folder there
        QTest::addColumn<QString>("shown");      // the view's text; ending in "…" = prefix
        QTest::addColumn<bool>("clear_fails");
        QTest::newRow("no log yet") << QByteArray() << "" << false;
        QTest::newRow("multi-line entries")
            << QByteArray("[20250824-142501] IMPORT: /m/a.mp3 -> /r/Library/a.mp3\n"
                          "Failure (most recent first):\nstd::runtime_error: disk full\n"
                          "[20250824-142502] RENAME: Library/x/\xc3\xa9t\xc3\xa9.mp3\n"
                          "Target exists: \xc3\xa9t\xc3\xa9.mp3\n")
            << QString::fromUtf8("[20250824-142501] IMPORT: /m/a.mp3 -> /r/Library/a.mp3\n"
                                 "Failure (most recent first):\nstd::runtime_error: disk full\n"
                                 "[20250824-142502] RENAME: Library/x/été.mp3\n"
                                 "Target exists: été.mp3\n")
            << false;
        // The bytes 0xFF and 0xFE can't occur in UTF-8, so the view shows the notice and a reason
        // instead of a half-decoded text.
        QTest::newRow("not UTF-8")
            << QByteArray("[x] A: \xff\xfe broken\n") << "(Could not open log)\n…" << false;
        // Here the notice is followed by a reason from the system, which differs between
        // platforms; hence the prefix form.
        QTest::newRow("cannot be read or deleted")
            << QByteArray("<dir>") << "(Could not open log)\n…" << true;
    }
    // Each row opens the viewer once, clears the log from inside it and compares the view before
    // and after. The content has to be on disk before the viewer opens. Empty content writes no
    // file at all, which gives the case without a log.
    void error_log_viewer() {
        QFETCH(QByteArray, content);
        QFETCH(QString, shown);
        QFETCH(bool, clear_fails);
        QTemporaryDir app;
        if (content == "<dir>") {
            // A folder in the log's place: it can neither be read nor deleted as a file.
            QVERIFY(QDir(app.path()).mkpath("bramble_errors.log/keep"));
        } else if (!content.isEmpty()) {
            fixtures::write_bytes(log_path(app), content);
        }
        auto prompts = std::make_shared<ScriptedPrompts>();
        auto w = open_window(app.path(), prompts);
        prompts->clear();

        QString before_clear;
        QString after_clear;
        QString placeholder;
        // Queued ahead of the click on Clear Log, which asks for confirmation while the handler is
        // still running.
        prompts->questions.push_back(QMessageBox::Yes);
        // A failing check inside the lambda returns from the lambda and not from the test, so the
        // texts are carried out and compared below.
        view_error_log(*w, *prompts, [&](ErrorLogDialog& dialog) {
            QCOMPARE(dialog.size(), QSize(800, 500));
            placeholder = dialog.view->placeholderText();
            QVERIFY(dialog.view->isReadOnly());
            before_clear = dialog.view->toPlainText();
            QTest::mouseClick(dialog.btn_clear, Qt::LeftButton);
            after_clear = dialog.view->toPlainText();
        });

        QCOMPARE(prompts->of_kind("dialog").size(), 1);
        QCOMPARE(prompts->of_kind("dialog").front().title, QString("Error Log"));
        // An empty view (no log, or a cleared one) says so.
        QCOMPARE(placeholder, QString("The error log is empty: no errors have been recorded."));
        if (shown.endsWith(QChar(0x2026))) {
            // Taking off the last character, the "…", leaves the fixed prefix. With the notice,
            // its line break and the "…", shown is 22 characters long, so the view must hold at
            // least 23: the 21 of the prefix and a reason of two or more.
            QVERIFY2(before_clear.startsWith(shown.chopped(1)), qPrintable(before_clear));
            QVERIFY(before_clear.size() > shown.size());
        } else {
            QCOMPARE(before_clear, shown);
        }
        const auto warnings = prompts->of_kind("warning");
        if (clear_fails) {
            QCOMPARE(warnings.size(), 1);
            QCOMPARE(warnings.front().title, QString("Clear Log"));
            QVERIFY(!warnings.front().text.isEmpty());
            // When clearing fails, the view keeps its text, so it doesn't claim an empty log while
            // something is still there. The folder and what it holds are untouched.
            QCOMPARE(after_clear, before_clear);
            QVERIFY(QFileInfo::exists(log_path(app) + "/keep"));
        } else {
            QVERIFY(warnings.isEmpty());
            QCOMPARE(after_clear, QString());
            // Clearing removes the file itself rather than leaving an empty one.
            QVERIFY(!QFileInfo::exists(log_path(app)));
        }
    }

    // Guards against losing the log by a stray Enter: the key must close the viewer even with the
    // focus on Clear Log, and a click on that button must still ask. No answer to the question is
    // queued, so its default applies.
    void enter_closes_the_viewer_and_clearing_asks_first() {
        QTemporaryDir app;
        fixtures::write_bytes(log_path(app), "[20250824-142501] IMPORT: keep me\n");
        auto prompts = std::make_shared<ScriptedPrompts>();
        auto w = open_window(app.path(), prompts);
        prompts->clear();
        view_error_log(*w, *prompts, [&](ErrorLogDialog& dialog) {
            // Enter where the focus starts (the text) and on Clear Log: the viewer closes.
            for (QWidget* focus :
                 {static_cast<QWidget*>(dialog.view), static_cast<QWidget*>(dialog.btn_clear)}) {
                dialog.show(); // again: accepting hides it
                QVERIFY(QTest::qWaitForWindowExposed(&dialog));
                focus->setFocus();
                // Set back before each key press, so that Accepted can come from this press alone
                // and not from the round before.
                dialog.setResult(QDialog::Rejected);
                QTest::keyClick(focus, Qt::Key_Return);
                QCOMPARE(dialog.result(), int(QDialog::Accepted));
                // The press on Clear Log must not have counted as a click on it, which would have
                // asked the question.
                QVERIFY(prompts->of_kind("question").isEmpty());
            }
            // The question's default answer keeps the log.
            dialog.show();
            // The one question the test expects comes from this click; the text must be unchanged
            // after it.
            QTest::mouseClick(dialog.btn_clear, Qt::LeftButton);
            QCOMPARE(dialog.view->toPlainText(), QString("[20250824-142501] IMPORT: keep me\n"));
        });
        QVERIFY(QFileInfo::exists(log_path(app)));
        const auto questions = prompts->of_kind("question");
        QCOMPARE(questions.size(), 1);
        QCOMPARE(questions.front().title, QString("Clear Log"));
        QCOMPARE(questions.front().text, QString("Clear the error log?"));
        QCOMPARE(questions.front().default_button, QMessageBox::No);
    }

    // Writes two failures with a clearing between them. The log must be usable again after its
    // file has gone, and the viewer opened the second time must read it anew.
    void clear_then_new_failure_shows_only_the_new_entry() {
        QTemporaryDir app;
        auto prompts = std::make_shared<ScriptedPrompts>();
        auto w = open_window(app.path(), prompts);
        w->ctx().log_error("IMPORT", "/old/a.mp3\nold failure");
        // Confirms the clearing; it must be in the queue before the viewer opens.
        prompts->questions.push_back(QMessageBox::Yes);
        view_error_log(*w, *prompts, [](ErrorLogDialog& dialog) {
            QVERIFY(dialog.view->toPlainText().contains("old failure"));
            QTest::mouseClick(dialog.btn_clear, Qt::LeftButton);
        });
        w->ctx().log_error("RENAME", "Library/b.mp3\nnew failure");

        QString shown;
        view_error_log(*w, *prompts,
                       [&](ErrorLogDialog& dialog) { shown = dialog.view->toPlainText(); });
        // The pattern is tied to both ends of the text, so anything left of the old entry fails
        // it. The time is matched by its shape alone, eight digits, a dash and six digits, as in
        // [20250824-142501].
        QVERIFY2(QRegularExpression(R"(^\[\d{8}-\d{6}\] RENAME: Library/b\.mp3\nnew failure\n$)")
                     .match(shown)
                     .hasMatch(),
                 qPrintable(shown));
    }

    void f1_opens_the_guide_from_anywhere_data() {
        QTest::addColumn<QString>("focus");
        // Names and not widgets, because the table is filled before the test has opened its
        // window.
        for (const char* name :
             {"tree", "ed_search", "cmb_group", "list_playlists", "tbl_playlist", "slider"}) {
            QTest::newRow(name) << QString(name);
        }
    }
    void f1_opens_the_guide_from_anywhere() {
        QFETCH(QString, focus);
        QTemporaryDir app;
        auto prompts = std::make_shared<ScriptedPrompts>();
        auto w = open_window(app.path(), prompts);
        w->show();
        w->activateWindow();
        // A widget reports hasFocus() only in the active window, so being visible is not enough
        // here.
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        const QHash<QString, QWidget*> widgets = {{"tree", w->library_panel().tree()},
                                                  {"ed_search", w->library_panel().search_field()},
                                                  {"cmb_group", w->library_panel().grouping_box()},
                                                  {"list_playlists", w->playlist_panel().list()},
                                                  {"tbl_playlist", w->playlist_panel().table()},
                                                  {"slider", w->transport_bar().position_slider()}};
        QWidget* target = widgets.value(focus);
        target->setFocus();
        QTRY_VERIFY(target->hasFocus());

        QString text;
        QSize size;
        int result = -1;
        bool read_only = false;
        // Catches local variables by reference, which works because the dialog opens and closes
        // within the key click below, while they still exist.
        prompts->dialogs.push_back([&](QDialog& d) {
            auto& dialog = dynamic_cast<UserGuideDialog&>(d);
            size = dialog.size();
            read_only = dialog.view->isReadOnly();
            text = dialog.view->toPlainText();
            QTest::mouseClick(dialog.btn_close, Qt::LeftButton);
            result = dialog.result();
            return result;
        });
        // The key goes to the focused widget and not to the window, so a field or list that kept
        // F1 for itself would fail its row.
        QTest::keyClick(target, Qt::Key_F1);

        QCOMPARE(prompts->of_kind("dialog").size(), 1);
        QCOMPARE(prompts->of_kind("dialog").front().title,
                 QString::fromUtf8("Bramble — User Guide"));
        QCOMPARE(size, QSize(820, 700));
        QVERIFY(read_only);
        QCOMPARE(result, int(QDialog::Accepted));
        // Rendered from Markdown: headings in their order, no Markdown marks left.
        qsizetype at = 0;
        // Each search starts where the last heading was found, so a heading that is out of order
        // is missed, and indexOf() then gives -1, which is less than at. The line break asked for
        // after the heading keeps a mention in the middle of a sentence from counting.
        for (const char* heading :
             {"Bramble — User Guide", "Quick Start", "Layout & Conventions", "Import (Dry Run)",
              "Reconcile", "Browsing & Search", "Editing", "Playlists", "Deleting", "Consolidate",
              "Themes & Colors", "Portability", "Error Log", "Keyboard", "Formats & Tools",
              "Disclaimer & Licence"}) {
            const qsizetype found = text.indexOf(QString::fromUtf8(heading) + "\n", at);
            QVERIFY2(found >= at, heading);
            at = found;
        }
        // Marks that survive in the plain text would mean that the Markdown was shown as it is and
        // not rendered.
        QVERIFY(!text.contains("## "));
        QVERIFY(!text.contains("**"));
    }

    void about_box() {
        QTemporaryDir app;
        auto prompts = std::make_shared<ScriptedPrompts>();
        auto w = open_window(app.path(), prompts);
        prompts->clear();
        w->actions().action("help.about")->trigger();
        // The box is the one thing recorded since the clear, so neither a second box nor a dialog
        // came with it.
        QCOMPARE(prompts->records.size(), 1);
        const auto& box = prompts->records.front();
        QCOMPARE(box.kind, QString("information"));
        QCOMPARE(box.title, QString("About Bramble"));
        const QStringList lines = box.text.split('\n');
        // Name, version line, an empty line, the description and a note on where things are kept.
        // The longer lines are checked by their start, end or a phrase, so their wording can
        // change in between.
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines[0], QString("Bramble"));
        QCOMPARE(lines[1], QString("2025 - v1"));
        QCOMPARE(lines[2], QString());
        QVERIFY(lines[3].startsWith("A tiny, portable music library manager and player"));
        QVERIFY(lines[3].endsWith("Qt."));
        QVERIFY(lines[4].contains("next to the executable"));
    }
};

QTEST_MAIN(HelpMenuTest)
#include "tst_help_menu.moc"
