#include "support/audio_fixtures.h"
#include "support/window_fixture.h"
#include "ui/main_window.h"

#include <QAction>
#include <QFileInfo>
#include <QProgressBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

class ConsolidateRunTest : public QObject {
    Q_OBJECT

private slots:
    void asks_then_moves_in_the_background_and_reports_data() {
        QTest::addColumn<int>("answer");
        QTest::newRow("No keeps everything") << int(QMessageBox::No);
        QTest::newRow("Yes consolidates") << int(QMessageBox::Yes);
    }
    void asks_then_moves_in_the_background_and_reports() {
        QFETCH(int, answer);
        QTemporaryDir app;
        auto prompts = std::make_shared<ScriptedPrompts>();
        auto w = open_window(app.path(), prompts);
        const QString root = w->ctx().root_dir;
        fixtures::make_audio(root + "/Rock/ABBA/Gold/01.mp3", {"One", "Gold", "ABBA", "", "Rock"});
        prompts->clear();
        prompts->questions.push_back(QMessageBox::StandardButton(answer));

        w->act_consolidate->trigger();

        const auto questions = prompts->of_kind("question");
        QCOMPARE(questions.size(), 1);
        QCOMPARE(questions.front().title, QString("Consolidate"));
        QCOMPARE(questions.front().text,
                 QString("Move all top-level genre folders into a 'Library' subfolder and update "
                         "the database?"));
        QCOMPARE(questions.front().default_button, QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            QVERIFY(w->progress->isHidden());
            QTest::qWait(50);
            QCOMPARE(prompts->records.size(), 1);
            QVERIFY(QFileInfo::exists(root + "/Rock/ABBA/Gold/01.mp3"));
            return;
        }
        QVERIFY(!w->progress->isHidden());
        QCOMPARE(w->progress->maximum(), 0);
        QCOMPARE(w->statusBar()->currentMessage(), QString("Consolidating into 'Library'…"));
        QVERIFY(!w->act_consolidate->isEnabled());

        QTRY_COMPARE_WITH_TIMEOUT(prompts->of_kind("information").size(), 1, 30000);
        const auto box = prompts->of_kind("information").front();
        QCOMPARE(box.title, QString("Consolidate"));
        QCOMPARE(box.text, QString("Moved 1 folder(s) into 'Library'.\nErrors: 0"));
        QVERIFY(w->progress->isHidden());
        QCOMPARE(w->progress->maximum(), 1);
        QCOMPARE(w->progress->value(), 0);
        QVERIFY(w->act_consolidate->isEnabled());
        QVERIFY(QFileInfo::exists(root + "/Library/Rock/ABBA/Gold/01.mp3"));
        QVERIFY(!QFileInfo::exists(root + "/Rock"));
        QVERIFY(wait_until_idle(*w));
    }
};

QTEST_MAIN(ConsolidateRunTest)
#include "tst_consolidate_run.moc"
