#include "CloseScript.h"
#include "MessageBoxes.h"

#include <QComboBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace {

class SaveOnCloseTest : public CloseScript {};

TEST_F(SaveOnCloseTest, AListOfFourBytesOrLessClosesWithoutAQuestion)
{
    EXPECT_TRUE(CloseWindow());
    window->show();
    window->Results().AppendLine("ab");
    ASSERT_EQ(window->Results().TextLength(), 4u);
    EXPECT_TRUE(CloseWindow());
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(FolderEntries().isEmpty());
}

TEST_F(SaveOnCloseTest, FiveBytesAreWorthTheQuestion)
{
    window->Results().AppendLine("abc");
    boxAnswers = {QMessageBox::No};
    EXPECT_TRUE(CloseWindow());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, Question);
}

TEST_F(SaveOnCloseTest, TheQuestionIsACentredModalConfirmationWithYesNoCancel)
{
    Fill(TwoAddresses);
    bool inspected = false;
    WatchMessageBoxes([&](QMessageBox& box) {
        inspected = true;
        EXPECT_EQ(box.text(), Question);
        EXPECT_EQ(box.windowTitle(), QStringLiteral("Confirm"));
        EXPECT_EQ(box.icon(), QMessageBox::Question);
        EXPECT_EQ(ButtonsLeftToRight(box),
                  (std::vector{QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel}));
        EXPECT_EQ(box.defaultButton(), box.button(QMessageBox::Yes));
        EXPECT_EQ(box.escapeButton(), box.button(QMessageBox::Cancel));
        EXPECT_TRUE(box.isModal());
        EXPECT_EQ(box.parentWidget(), nullptr);
        const QPoint screenCentre = box.screen()->availableGeometry().center();
        EXPECT_LE((box.frameGeometry().center() - screenCentre).manhattanLength(), 4);
        box.button(QMessageBox::Cancel)->click();
    });
    EXPECT_FALSE(CloseWindow());
    EXPECT_TRUE(inspected);
}

// Each row of the answer table, from a list of two addresses.
TEST_F(SaveOnCloseTest, EveryAnswerDecidesTheClose)
{
    const QString saved = InFolder(QStringLiteral("list"));
    const struct {
        const char* row;
        std::deque<QMessageBox::StandardButton> boxAnswers;
        std::deque<std::optional<QString>> dialogAnswers;
        bool closes;
        QStringList files;
        QStringList boxTexts;
    } rows[] = {
        {"Cancel", {QMessageBox::Cancel}, {}, false, {}, {Question}},
        {"No", {QMessageBox::No}, {}, true, {}, {Question}},
        {"Yes, file dialog cancelled", {QMessageBox::Yes}, {std::nullopt}, false, {}, {Question}},
        {"Yes, saved", {QMessageBox::Yes}, {saved}, true, {QStringLiteral("list.TXT")}, {Question}},
        {"Yes, cannot be written",
         {QMessageBox::Yes, QMessageBox::Ok},
         {InFolder(QStringLiteral("missing/list"))},
         false,
         {},
         {Question, SaveError}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.row);
        NewWindow();
        Fill(TwoAddresses);
        boxAnswers = row.boxAnswers;
        dialogAnswers = row.dialogAnswers;
        EXPECT_EQ(CloseWindow(), row.closes);
        QStringList texts;
        for (const SeenBox& box : boxes)
            texts << box.text;
        EXPECT_EQ(texts, row.boxTexts);
        EXPECT_EQ(FolderEntries(), row.files);
        EXPECT_EQ(window->Results().WholeText(), TwoAddresses);
    }
}

// The watcher acts on the real box the way the user would.
TEST_F(SaveOnCloseTest, EnterSavesWhileEscAndTheCloseBoxCancel)
{
    const struct {
        const char* action;
        std::function<void(QMessageBox&)> act;
        bool opensFileDialog;
    } actions[] = {
        {"Enter", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); }, true},
        {"Esc", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }, false},
        {"close box", [](QMessageBox& box) { box.close(); }, false},
    };
    Fill(TwoAddresses);
    for (const auto& action : actions) {
        SCOPED_TRACE(action.action);
        WatchMessageBoxes(action.act);
        dialogStarts.clear();
        if (action.opensFileDialog)
            dialogAnswers = {std::nullopt};
        EXPECT_FALSE(CloseWindow());
        EXPECT_EQ(dialogStarts.size(), action.opensFileDialog ? 1u : 0u);
    }
    EXPECT_TRUE(FolderEntries().isEmpty());
}

TEST_F(SaveOnCloseTest, TheFileDialogStartsWithTheNameChosenBefore)
{
    // Too long a name once ".TXT" is added, in a folder that exists.
    const QString refused = InFolder(QString(252, QLatin1Char('n')));
    const QString good = InFolder(QStringLiteral("second"));
    Fill(TwoAddresses);
    boxAnswers = {QMessageBox::Yes, QMessageBox::Ok, QMessageBox::Yes, QMessageBox::Yes};
    dialogAnswers = {refused, std::nullopt, good};
    EXPECT_FALSE(CloseWindow());
    EXPECT_FALSE(CloseWindow());
    EXPECT_TRUE(CloseWindow());
    ASSERT_EQ(dialogStarts.size(), 3u);
    EXPECT_EQ(dialogStarts[1], refused);
    // A cancelled run keeps the name chosen before it.
    EXPECT_EQ(dialogStarts[2], refused);
    EXPECT_EQ(window->SaveDialog1->FileName, good);
    EXPECT_EQ(ReadAll(good + QStringLiteral(".TXT")), TwoAddresses);
}

TEST_F(SaveOnCloseTest, TheFileDialogSavesUnderAnyNameWithOneFilter)
{
    Fill(TwoAddresses);
    bool inspected = false;
    WatchSaveDialogs([&](QFileDialog& dialog) {
        inspected = true;
        EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptSave);
        EXPECT_TRUE(dialog.testOption(QFileDialog::DontConfirmOverwrite));
        EXPECT_TRUE(dialog.defaultSuffix().isEmpty());
        EXPECT_EQ(dialog.nameFilters(), QStringList{QStringLiteral("*.TXT (*.TXT)")});
        const QComboBox* filters = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        ASSERT_NE(filters, nullptr);
        EXPECT_EQ(filters->count(), 1);
        EXPECT_EQ(filters->currentText(), QStringLiteral("*.TXT"));
        EXPECT_TRUE(dialog.isModal());
        dialog.reject();
    });
    boxAnswers = {QMessageBox::Yes};
    EXPECT_FALSE(CloseWindow());
    EXPECT_TRUE(inspected);
}

// The desktop session asks before log-off; the window stays either way,
// since the session ends the program itself.
TEST_F(SaveOnCloseTest, TheSessionsQuestionBeforeLogOffIsTheCloseQuery)
{
    const struct {
        const char* row;
        bool filled;
        std::deque<QMessageBox::StandardButton> boxAnswers;
        std::deque<std::optional<QString>> dialogAnswers;
        bool refused;
    } rows[] = {
        {"empty list", false, {}, {}, false},
        {"Cancel", true, {QMessageBox::Cancel}, {}, true},
        {"No", true, {QMessageBox::No}, {}, false},
        {"Yes, file dialog cancelled", true, {QMessageBox::Yes}, {std::nullopt}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.row);
        NewWindow();
        if (row.filled)
            Fill(TwoAddresses);
        boxAnswers = row.boxAnswers;
        dialogAnswers = row.dialogAnswers;
        int refusals = 0;
        window->FormQueryEndSession([&refusals] { ++refusals; });
        EXPECT_EQ(refusals, row.refused ? 1 : 0);
        EXPECT_TRUE(window->isVisible());
    }
}

// Ending the session quits the application, which closes the window: that
// close must not ask about the list the user has just answered for.
TEST_F(SaveOnCloseTest, TheCloseThatEndsTheSessionDoesNotAskTwice)
{
    Fill(TwoAddresses);
    boxAnswers = {QMessageBox::No};
    window->FormQueryEndSession([] { ADD_FAILURE() << "refused"; });
    EXPECT_TRUE(CloseWindow());
    EXPECT_EQ(boxes.size(), 1u);
}

// A log-off that was refused, or that some other program stopped, leaves the
// program running; a later close asks again once there is more to lose.
TEST_F(SaveOnCloseTest, AfterTheSessionGoesOnTheCloseAsksAgain)
{
    Fill(TwoAddresses);
    boxAnswers = {QMessageBox::Cancel, QMessageBox::Cancel};
    window->FormQueryEndSession([] {});
    EXPECT_FALSE(CloseWindow());

    boxAnswers = {QMessageBox::No, QMessageBox::Cancel};
    window->FormQueryEndSession([] {});
    window->Results().AppendLine("rtsp://later/b.rm");
    EXPECT_FALSE(CloseWindow());
    EXPECT_EQ(boxes.size(), 4u);
}

} // namespace
