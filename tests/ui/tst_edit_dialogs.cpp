/*
 * Builds the batch edit and rename dialogs directly, without a main window, and checks their
 * layout, starting texts and results. Values go in through the constructor, the tests type into
 * the public line edits, and the edits or the name are read back through the getters. The dialogs
 * are never run modally: a click on a button sets the result code, which can be read straight
 * away.
 */
#include "ui/batch_edit_dialog.h"
#include "ui/rename_dialog.h"

#include <QAccessible>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

// Lets BatchFields travel in a QVariant, which the test table's addColumn and QFETCH rely on.
Q_DECLARE_METATYPE(BatchFields)

// The batch edit and rename dialogs as real widgets.
class EditDialogsTest : public QObject {
    Q_OBJECT

private slots:
    void batch_dialog_shows_samples_or_multiple() {
        // The order is album, genre, artist, composer. A field without a value stands for tracks
        // that differ: its line edit stays empty and shows "(multiple)" as placeholder.
        BatchEditDialog dialog({"Blue", std::nullopt, "Ann", std::nullopt});
        QCOMPARE(dialog.windowTitle(), "Batch Edit Metadata");
        auto* form = qobject_cast<QFormLayout*>(dialog.layout());
        QVERIFY(form);
        const QStringList labels = {"Album:", "Genre:", "Artist:", "Composer:"};
        const QList<QLineEdit*> fields = {dialog.ed_album, dialog.ed_genre, dialog.ed_artist,
                                          dialog.ed_composer};
        for (int row = 0; row < 4; ++row) {
            auto* label =
                qobject_cast<QLabel*>(form->itemAt(row, QFormLayout::LabelRole)->widget());
            QCOMPARE(label->text(), labels[row]);
            // Compares the widget pointers, so a label beside the wrong line edit fails even if
            // the texts look right.
            QCOMPARE(form->itemAt(row, QFormLayout::FieldRole)->widget(), fields[row]);
        }
        QCOMPARE(dialog.ed_album->text(), "Blue");
        QCOMPARE(dialog.ed_album->placeholderText(), "");
        QCOMPARE(dialog.ed_genre->text(), "");
        QCOMPARE(dialog.ed_genre->placeholderText(), "(multiple)");
        QCOMPARE(dialog.ed_composer->placeholderText(), "(multiple)");
        QCOMPARE(dialog.lbl_note->text(),
                 "Note: very long Album/Artist/Genre names may exceed Windows path limits "
                 "(~240 chars).");
        QVERIFY(dialog.lbl_note->wordWrap());
        QCOMPARE(dialog.buttons->standardButtons(),
                 QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    }

    void batch_dialog_edits_are_trimmed_and_empty_is_absent_data() {
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<BatchFields>("expected");
        // The two fields without a sample stay empty and come back absent, so leaving "(multiple)"
        // alone asks for no change there.
        QTest::newRow("untouched samples")
            << QStringList{"Blue", "", "Ann", ""} << BatchFields{"Blue", {}, "Ann", {}};
        // Tabs and spaces go from both ends: "\tPop" gives "Pop" and " y" gives "y".
        QTest::newRow("trimmed") << QStringList{"  Red ", "\tPop", "x", " y"}
                                 << BatchFields{"Red", "Pop", "x", "y"};
        // Emptying a field that had a sample, such as "Blue", also gives an absent value, not an
        // empty one.
        QTest::newRow("blank is absent") << QStringList{"   ", "", "", " "} << BatchFields{};
    }
    void batch_dialog_edits_are_trimmed_and_empty_is_absent() {
        QFETCH(QStringList, typed);
        QFETCH(BatchFields, expected);
        BatchEditDialog dialog({"Blue", std::nullopt, "Ann", std::nullopt});
        dialog.ed_album->setText(typed[0]);
        dialog.ed_genre->setText(typed[1]);
        dialog.ed_artist->setText(typed[2]);
        dialog.ed_composer->setText(typed[3]);
        // The typed texts replace the samples in the line edits, so the result depends on what is
        // in the fields now and not on what the dialog was opened with.
        QCOMPARE(dialog.get_edits(), expected);
    }

    void dialog_buttons_accept_and_reject() {
        BatchEditDialog batch({});
        batch.buttons->button(QDialogButtonBox::Save)->click();
        QCOMPARE(batch.result(), int(QDialog::Accepted));
        RenameDialog rename("x");
        rename.buttons->button(QDialogButtonBox::Cancel)->click();
        QCOMPARE(rename.result(), int(QDialog::Rejected));
    }

    void rename_dialog_fits_the_name_within_a_cap_data() {
        QTest::addColumn<QString>("initial");
        QTest::newRow("short") << "Song";
        // Wide enough to reach the cap: with a W of 3 pixels or more, 400 of them take at least
        // 1200 pixels before the extension and margin are added.
        QTest::newRow("long") << QString(400, QLatin1Char('W'));
    }
    void rename_dialog_fits_the_name_within_a_cap() {
        QFETCH(QString, initial);
        RenameDialog dialog(initial);
        QCOMPARE(dialog.windowTitle(), "Rename Track");
        auto* form = qobject_cast<QFormLayout*>(dialog.layout());
        // As shown: the label is the field's buddy, so its ampersands are mnemonic marks, and
        // its accessible name is the text as drawn.
        auto* label = qobject_cast<QLabel*>(form->itemAt(0, QFormLayout::LabelRole)->widget());
        QCOMPARE(label->buddy(), dialog.ed_name);
        QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(label);
        QVERIFY(shown);
        QCOMPARE(shown->text(QAccessible::Name), "Name (Title & File):");
        QCOMPARE(dialog.ed_name->text(), initial);
        // Measured in the field's own font and with the extension, since the name is used for the
        // file too.
        const int advance =
            QFontMetrics(dialog.ed_name->font()).horizontalAdvance(initial + ".mp3");
        // The text width plus 32 pixels, capped at 1200. An advance of 100 gives 132; an advance
        // of 4000 would give 4032 and so ends at 1200.
        QCOMPARE(dialog.ed_name->minimumWidth(), std::min(1200, advance + 32));
        QVERIFY(dialog.width() >= dialog.ed_name->minimumWidth());
        dialog.ed_name->setText("  New name \t");
        QCOMPARE(dialog.name_result(), "New name");
    }
};

QTEST_MAIN(EditDialogsTest)
#include "tst_edit_dialogs.moc"
