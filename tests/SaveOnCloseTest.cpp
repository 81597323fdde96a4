#include "MessageBoxes.h"
#include "SaveDialog.h"
#include "SaveResults.h"
#include "Unit1.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

const std::string TwoAddresses = "mms://a.example/x.wmv\r\nmms://\xC4\xE3\xBA\xC3/a.wmv\r\n";

std::string ReadAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll().toStdString();
}

mode_t ModeOf(const QString& path)
{
    struct stat status {};
    EXPECT_EQ(lstat(QFile::encodeName(path).constData(), &status), 0);
    return status.st_mode & 07777;
}

void WriteAll(const QString& path, const std::string& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes.data(), static_cast<qint64>(bytes.size())),
              static_cast<qint64>(bytes.size()));
}

// A message box as it was shown.
struct SeenBox {
    QString text;
    QString title;
    QMessageBox::Icon icon;
    std::vector<QMessageBox::StandardButton> buttonsLeftToRight;
};

std::vector<QMessageBox::StandardButton> ButtonsLeftToRight(const QMessageBox& box)
{
    QList<QAbstractButton*> buttons = box.buttons();
    std::sort(buttons.begin(), buttons.end(), [](const QAbstractButton* a, const QAbstractButton* b) {
        return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x();
    });
    std::vector<QMessageBox::StandardButton> order;
    for (QAbstractButton* button : buttons)
        order.push_back(box.standardButton(button));
    return order;
}

// The file dialog keeps its last folder in the user's Qt settings; the tests
// keep theirs apart, so that they neither read nor change the user's.
void KeepDialogSettingsApart()
{
    static QTemporaryDir configuration;
    static const bool set = qputenv("XDG_CONFIG_HOME", configuration.path().toLocal8Bit());
    ASSERT_TRUE(set);
}

// Plays the user: answers each box with the next scripted button and each
// file dialog with the next scripted name (typed into the name box) or a
// cancel, and records what it saw.
class SaveOnCloseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KeepDialogSettingsApart();
        ASSERT_TRUE(folder.isValid());
        WatchMessageBoxes([this](QMessageBox& box) { Answer(box); });
        WatchSaveDialogs([this](QFileDialog& dialog) { Answer(dialog); });
        NewWindow();
    }

    void TearDown() override
    {
        WatchMessageBoxes({});
        WatchSaveDialogs({});
        ExpectScriptPlayed();
        Form1 = nullptr;
    }

    // A fresh window with an empty list, an empty folder and nothing seen yet,
    // for each row of a table.
    void NewWindow()
    {
        ExpectScriptPlayed();
        boxes.clear();
        dialogStarts.clear();
        for (const QString& file : FolderEntries())
            QFile::remove(InFolder(file));
        window = std::make_unique<TForm1>();
        Form1 = window.get();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    void ExpectScriptPlayed()
    {
        EXPECT_TRUE(boxAnswers.empty()) << "a scripted box was never shown";
        EXPECT_TRUE(dialogAnswers.empty()) << "a scripted file dialog was never shown";
        boxAnswers.clear();
        dialogAnswers.clear();
    }

    void Answer(QMessageBox& box)
    {
        boxes.push_back({box.text(), box.windowTitle(), box.icon(), ButtonsLeftToRight(box)});
        if (boxAnswers.empty()) {
            ADD_FAILURE() << "unexpected box: " << box.text().toStdString();
            box.reject();
            return;
        }
        const QMessageBox::StandardButton answer = boxAnswers.front();
        boxAnswers.pop_front();
        box.button(answer)->click();
    }

    void Answer(QFileDialog& dialog)
    {
        dialogStarts.push_back(dialog.selectedFiles().value(0));
        if (dialogAnswers.empty()) {
            ADD_FAILURE() << "unexpected file dialog";
            dialog.reject();
            return;
        }
        const std::optional<QString> answer = dialogAnswers.front();
        dialogAnswers.pop_front();
        if (!answer) {
            dialog.reject();
            return;
        }
        QLineEdit* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        name->setText(*answer);
        QTest::keyClick(name, Qt::Key_Return);
        if (dialog.isVisible()) {
            ADD_FAILURE() << "the dialog refused " << answer->toStdString();
            dialog.reject();
        }
    }

    void Fill(const std::string& wholeText)
    {
        std::string::size_type start = 0;
        while (start < wholeText.size()) {
            const std::string::size_type end = wholeText.find("\r\n", start);
            window->Results().AppendLine(std::string_view(wholeText).substr(start, end - start));
            start = end + 2;
        }
        ASSERT_EQ(window->Results().WholeText(), wholeText);
    }

    QString InFolder(const QString& name) const { return folder.filePath(name); }

    QStringList FolderEntries() const
    {
        return QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                             QDir::Name);
    }

    // Closes as the close box does; true when the window closed.
    bool CloseWindow()
    {
        const bool closed = window->close();
        EXPECT_EQ(window->isVisible(), !closed);
        return closed;
    }

    QTemporaryDir folder;
    std::unique_ptr<TForm1> window;
    std::deque<QMessageBox::StandardButton> boxAnswers;
    std::deque<std::optional<QString>> dialogAnswers;
    std::vector<SeenBox> boxes;
    std::vector<QString> dialogStarts;
};

const QString Question = QStringLiteral("是否保存结果?");
const QString SaveError = QStringLiteral("保存文件错误!");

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

TEST_F(SaveOnCloseTest, TheFileHoldsTheListsBytesAndNothingElse)
{
    Fill(TwoAddresses);
    boxAnswers = {QMessageBox::Yes};
    dialogAnswers = {InFolder(QStringLiteral("found"))};
    EXPECT_TRUE(CloseWindow());
    EXPECT_EQ(ReadAll(InFolder(QStringLiteral("found.TXT"))), TwoAddresses);
    // No temporary file is left beside it.
    EXPECT_EQ(FolderEntries(), QStringList{QStringLiteral("found.TXT")});
    // Readable by whoever a newly created file would be readable by, not only
    // its owner as a temporary file is.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(ModeOf(InFolder(QStringLiteral("found.TXT"))), 0666 & ~mask);
}

TEST_F(SaveOnCloseTest, TXTIsAppendedToEveryChosenName)
{
    const struct {
        const char* chosen;
        const char* written;
    } names[] = {
        {"list", "list.TXT"},
        {"list.TXT", "list.TXT.TXT"},
        {"list.txt", "list.txt.TXT"},
        {"list.", "list..TXT"},
    };
    for (const auto& name : names) {
        SCOPED_TRACE(name.chosen);
        EXPECT_EQ(ResultsFileName(QString::fromLatin1(name.chosen)), QString::fromLatin1(name.written));
    }
    Fill(TwoAddresses);
    boxAnswers = {QMessageBox::Yes};
    dialogAnswers = {InFolder(QStringLiteral("list.txt"))};
    EXPECT_TRUE(CloseWindow());
    EXPECT_EQ(FolderEntries(), QStringList{QStringLiteral("list.txt.TXT")});
}

TEST_F(SaveOnCloseTest, AnExistingFileIsReplacedWithoutAQuestionAndKeepsItsMode)
{
    // The user picks the existing "old"; the file replaced is "old.TXT".
    const QString replaced = InFolder(QStringLiteral("old.TXT"));
    WriteAll(InFolder(QStringLiteral("old")), "picked");
    WriteAll(replaced, std::string(200, 'x'));
    ASSERT_EQ(chmod(QFile::encodeName(replaced).constData(), 0640), 0);
    Fill(TwoAddresses);
    boxAnswers = {QMessageBox::Yes};
    dialogAnswers = {InFolder(QStringLiteral("old"))};
    EXPECT_TRUE(CloseWindow());
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(ReadAll(replaced), TwoAddresses);
    EXPECT_EQ(ModeOf(replaced), 0640u);
    EXPECT_EQ(ReadAll(InFolder(QStringLiteral("old"))), "picked");
}

TEST_F(SaveOnCloseTest, ANameThatIsALinkSavesIntoTheLinkedFile)
{
    const QString linked = InFolder(QStringLiteral("real"));
    WriteAll(linked, "earlier");
    ASSERT_TRUE(QFile::link(linked, InFolder(QStringLiteral("link.TXT"))));
    Fill(TwoAddresses);
    boxAnswers = {QMessageBox::Yes};
    dialogAnswers = {InFolder(QStringLiteral("link"))};
    EXPECT_TRUE(CloseWindow());
    EXPECT_EQ(ReadAll(linked), TwoAddresses);
    EXPECT_TRUE(QFileInfo(InFolder(QStringLiteral("link.TXT"))).isSymLink());
}

// Folders and names that cannot take the file, each a real refusal even for
// root.
TEST_F(SaveOnCloseTest, AFileThatCannotBeWrittenKeepsTheWindowOpen)
{
    WriteAll(InFolder(QStringLiteral("plain")), "not a folder");
    const QString places[] = {
        InFolder(QStringLiteral("missing/list")),
        InFolder(QStringLiteral("plain/list")),
        // Fits the file system's limit of 255 bytes only without ".TXT".
        InFolder(QString(252, QLatin1Char('n'))),
    };
    Fill(TwoAddresses);
    for (const QString& place : places) {
        SCOPED_TRACE(place.toStdString());
        boxes.clear();
        boxAnswers = {QMessageBox::Yes, QMessageBox::Ok};
        dialogAnswers = {place};
        EXPECT_FALSE(CloseWindow());
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[1].text, SaveError);
        EXPECT_EQ(boxes[1].title, ApplicationTitle());
        EXPECT_EQ(boxes[1].icon, QMessageBox::NoIcon);
        EXPECT_EQ(boxes[1].buttonsLeftToRight, std::vector{QMessageBox::Ok});
        EXPECT_EQ(window->Results().WholeText(), TwoAddresses);
        EXPECT_EQ(FolderEntries(), QStringList{QStringLiteral("plain")});
    }
}

// A write that fails part-way (the file size limit stands in for a full
// disk) must not cost the file that was there.
TEST_F(SaveOnCloseTest, AFailedWriteLeavesAnExistingFileAsItWas)
{
    const QString existing = InFolder(QStringLiteral("kept.TXT"));
    WriteAll(existing, "earlier list\r\n");
    Fill(TwoAddresses);
    boxAnswers = {QMessageBox::Yes, QMessageBox::Ok};
    dialogAnswers = {InFolder(QStringLiteral("kept"))};

    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &original), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = original;
    small.rlim_cur = 10;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool closed = window->close();
    setrlimit(RLIMIT_FSIZE, &original);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(closed);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, SaveError);
    EXPECT_EQ(ReadAll(existing), "earlier list\r\n");
    EXPECT_EQ(FolderEntries(), QStringList{QStringLiteral("kept.TXT")});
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
