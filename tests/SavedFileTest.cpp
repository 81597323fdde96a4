#include "CloseScript.h"
#include "FifoReader.h"
#include "MessageBoxes.h"
#include "PrivateNetwork.h"
#include "SaveResults.h"
#include "TestUsers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>

namespace {

class SavedFileTest : public CloseScript {};

TEST_F(SavedFileTest, TheFileHoldsTheListsBytesAndNothingElse)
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

TEST_F(SavedFileTest, TXTIsAppendedToEveryChosenName)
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

TEST_F(SavedFileTest, AnExistingFileIsReplacedWithoutAQuestionAndKeepsItsMode)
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

TEST_F(SavedFileTest, ANameThatIsALinkSavesIntoTheLinkedFile)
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

// What a stranger planted where the user saves, in a folder the stranger may
// write or owns, is not used: a link at the name, a link standing for a
// folder on the way to it, or a FIFO the stranger reads. The save fails as any
// other, and nothing is written anywhere.
TEST_F(SavedFileTest, WhatAStrangerPlantedIsNotUsed)
{
    REQUIRE_ROOT("to create users");
    const TestUser mallory("mallory");
    const QString home = InFolder(QStringLiteral("home"));
    ASSERT_TRUE(QDir().mkdir(home));
    const QString victim = home + QStringLiteral("/list.txt.TXT");
    WriteAll(victim, "earlier\n");
    const struct {
        const char* what;
        mode_t mode;
        bool strangers;
    } places[] = {
        {"a sticky folder anyone may write", 01777, false},
        {"the stranger's own sticky folder", 01777, true},
        {"the stranger's folder anyone may write", 0777, true},
        {"a sticky folder the stranger's group may write", 01770, false},
    };
    const auto plant = [&](const QString& target, const QString& link) {
        ASSERT_TRUE(QFile::link(target, link));
        ASSERT_EQ(lchown(QFile::encodeName(link).constData(), mallory.uid, mallory.gid), 0);
    };
    Fill(TwoAddresses);
    int number = 0;
    for (const auto& place : places) {
        SCOPED_TRACE(place.what);
        const QString shared = InFolder(QString::number(++number));
        ASSERT_TRUE(QDir().mkdir(shared));
        ASSERT_EQ(chown(QFile::encodeName(shared).constData(), place.strangers ? mallory.uid : 0, mallory.gid), 0);
        ASSERT_EQ(chmod(QFile::encodeName(shared).constData(), place.mode), 0);
        plant(victim, shared + QStringLiteral("/list.txt.TXT"));
        plant(home, shared + QStringLiteral("/work"));
        const QString fifo = shared + QStringLiteral("/fifo.TXT");
        ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0666), 0);
        ASSERT_EQ(chown(QFile::encodeName(fifo).constData(), mallory.uid, mallory.gid), 0);
        FifoReader stranger(QFile::encodeName(fifo).toStdString());

        for (const QString& chosen : {shared + QStringLiteral("/list.txt"), shared + QStringLiteral("/work/list.txt"),
                                      shared + QStringLiteral("/fifo")}) {
            SCOPED_TRACE(chosen.toStdString());
            boxes.clear();
            boxAnswers = {QMessageBox::Yes, QMessageBox::Ok};
            dialogAnswers = {chosen};
            EXPECT_FALSE(window->close());
            ASSERT_EQ(boxes.size(), 2u);
            EXPECT_EQ(boxes[1].text, SaveError);
            EXPECT_EQ(ReadAll(victim), "earlier\n");
            EXPECT_EQ(
                QDir(shared).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                (QStringList{QStringLiteral("fifo.TXT"), QStringLiteral("list.txt.TXT"), QStringLiteral("work")}));
            EXPECT_EQ(QDir(home).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                      QStringList{QStringLiteral("list.txt.TXT")});
            EXPECT_EQ(window->Results().WholeText(), TwoAddresses);
        }
        EXPECT_EQ(stranger.ReadToEnd(), "");
    }
}

// A stranger's file that the user replaces lends it none of its permission
// bits (06777 would let the stranger rewrite the list): it gets a new file's.
TEST_F(SavedFileTest, AStrangersFileLendsNoMode)
{
    REQUIRE_ROOT("to create users");
    const TestUser mallory("mallory");
    const QString shared = InFolder(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkdir(shared));
    ASSERT_EQ(chmod(QFile::encodeName(shared).constData(), 01777), 0);
    const QString planted = shared + QStringLiteral("/b.txt.TXT");
    WriteAll(planted, "");
    ASSERT_EQ(chown(QFile::encodeName(planted).constData(), mallory.uid, mallory.gid), 0);
    ASSERT_EQ(chmod(QFile::encodeName(planted).constData(), 06777), 0);

    Fill(TwoAddresses);
    boxAnswers = {QMessageBox::Yes};
    dialogAnswers = {shared + QStringLiteral("/b.txt")};
    EXPECT_TRUE(CloseWindow());
    EXPECT_EQ(ReadAll(planted), TwoAddresses);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(ModeOf(planted), 0666 & ~mask);
}

// Folders and names that cannot take the file, each a real refusal even for
// root.
TEST_F(SavedFileTest, AFileThatCannotBeWrittenKeepsTheWindowOpen)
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
TEST_F(SavedFileTest, AFailedWriteLeavesAnExistingFileAsItWas)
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

} // namespace
