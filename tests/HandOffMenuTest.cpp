#include "CloseScript.h"
#include "HandOff.h"
#include "HandOffMenu.h"
#include "MessageBoxes.h"
#include "PlatformOpener.h"
#include "PrivateNetwork.h"
#include "ResultMemo.h"
#include "ScopedVariable.h"
#include "TestUsers.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMimeData>
#include <QTextBlock>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace {

const std::vector<std::string> ThreeLines = {
    "mms://a.example/x.wmv",
    "mms://c.example/\xC4\xE3\xBA\xC3/\xB5\xE7 1.wmv",
    "rtsp://b.example/it's$(touch ran).rm",
};

class HandOffMenuTest : public CloseScript {
protected:
    void SetUp() override
    {
        CloseScript::SetUp();
        for (const std::string& line : ThreeLines)
            window->Results().AppendLine(line);
        window->Memo2->setFocus();
    }

    ResultMemo& Memo() { return *window->Memo2; }

    int StartOf(int block) { return Memo().document()->findBlockByNumber(block).position(); }

    void Select(int anchor, int position)
    {
        QTextCursor cursor(Memo().document());
        cursor.setPosition(anchor);
        cursor.setPosition(position, QTextCursor::KeepAnchor);
        Memo().setTextCursor(cursor);
    }

    void Press(Qt::Key key, Qt::KeyboardModifiers modifiers)
    {
        QTest::keyClick(&Memo(), key, modifiers);
    }

    static QString Clipboard() { return QApplication::clipboard()->text(); }

    std::vector<std::string> Lines(std::initializer_list<int> numbers)
    {
        std::vector<std::string> lines;
        for (const int number : numbers)
            lines.push_back(ThreeLines[static_cast<std::size_t>(number)]);
        return lines;
    }
};

TEST_F(HandOffMenuTest, TheContextMenuHoldsTheActionsWithTheirShortcuts)
{
    EXPECT_EQ(Memo().contextMenuPolicy(), Qt::ActionsContextMenu);
    const struct {
        const char* name;
        QString text;
        QKeySequence shortcut;
    } expected[] = {
        {"CopyAction", QStringLiteral("复制"), QKeySequence(QStringLiteral("Ctrl+C"))},
        {"CopyCommandAction", QStringLiteral("复制为下载命令"), QKeySequence(QStringLiteral("Ctrl+Shift+C"))},
        {"OpenInPlayerAction", QStringLiteral("用播放器打开"), QKeySequence(QStringLiteral("Ctrl+Return"))},
        {"RecordAction", QStringLiteral("录制"), QKeySequence(QStringLiteral("Ctrl+R"))},
        {"ExportPlaylistAction", QStringLiteral("导出播放列表"), QKeySequence(QStringLiteral("Ctrl+E"))},
    };
    const QList<QAction*> actions = Memo().actions();
    ASSERT_EQ(actions.size(), static_cast<qsizetype>(std::size(expected)));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(actions[static_cast<qsizetype>(i)]->objectName(), QLatin1String(expected[i].name));
        EXPECT_EQ(actions[static_cast<qsizetype>(i)]->text(), expected[i].text);
        EXPECT_EQ(actions[static_cast<qsizetype>(i)]->shortcut(), expected[i].shortcut);
    }
}

TEST_F(HandOffMenuTest, ActionsTakeTheLinesTheSelectionTouchesOrTheLineUnderTheCursor)
{
    const struct {
        const char* name;
        int anchor;
        int position;
        std::vector<std::string> lines;
    } cases[] = {
        {"the cursor in the second line", StartOf(1) + 4, StartOf(1) + 4, Lines({1})},
        {"the cursor at the end", StartOf(2) + 10, StartOf(2) + 10, Lines({2})},
        {"from the middle of one line into the next", StartOf(0) + 3, StartOf(1) + 2, Lines({0, 1})},
        {"backwards", StartOf(2) + 2, StartOf(1) + 1, Lines({1, 2})},
        {"whole lines up to the start of the third", StartOf(0), StartOf(2), Lines({0, 1})},
        {"everything", 0, StartOf(2) + 5, Lines({0, 1, 2})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Select(c.anchor, c.position);
        EXPECT_EQ(Memo().TouchedLines(), c.lines);
        QApplication::clipboard()->clear();
        Press(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        std::string commands;
        for (const std::string& line : c.lines)
            commands += DownloadCommand(line) + '\n';
        EXPECT_EQ(Clipboard().toStdString(), commands);
    }
}

TEST_F(HandOffMenuTest, CopyKeepsTheSelectionsCopyAndCopiesTheLineUnderTheCursorWithout)
{
    Select(StartOf(0) + 6, StartOf(1) + 3);
    Press(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(Clipboard(), Memo().textCursor().selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n')));
    EXPECT_EQ(Clipboard(), QStringLiteral("a.example/x.wmv\nmms"));

    Select(StartOf(1) + 3, StartOf(1) + 3);
    Press(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(Clipboard(), QStringLiteral("mms://c.example/你好/电 1.wmv"));
}

// What a drag of the selection carries: the text as the control gives it,
// and the addresses encoded for handing on, as a URI list.
TEST_F(HandOffMenuTest, TheSelectionCarriesAUriListAndPlainText)
{
    Select(StartOf(1) + 1, StartOf(2) + 1);
    Memo().copy();
    const QMimeData* carried = QApplication::clipboard()->mimeData();
    ASSERT_NE(carried, nullptr);
    EXPECT_EQ(carried->text(), QStringLiteral("ms://c.example/你好/电 1.wmv\nr"));
    EXPECT_EQ(carried->data(QStringLiteral("text/uri-list")).toStdString(),
              "mms://c.example/%C4%E3%BA%C3/%B5%E7%201.wmv\r\nrtsp://b.example/it%27s$(touch%20ran).rm\r\n");
}

class PlayerTest : public HandOffMenuTest {
protected:
    void SetUp() override
    {
        HandOffMenuTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(InFolder(QStringLiteral("data/applications"))));
        ASSERT_TRUE(QDir().mkpath(InFolder(QStringLiteral("system"))));
    }

    // A player for `scheme` that writes the address it was given to "handed".
    void RegisterPlayer(const QString& scheme)
    {
        const QString player = InFolder(QStringLiteral("player"));
        WriteAll(player, "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.tmp\" && mv \"$0.tmp\" \"" +
                             InFolder(QStringLiteral("handed")).toStdString() + "\"\n");
        ASSERT_EQ(chmod(QFile::encodeName(player).constData(), 0700), 0);
        const QString applications = InFolder(QStringLiteral("data/applications/"));
        WriteAll(applications + QStringLiteral("test-player.desktop"),
                 "[Desktop Entry]\nType=Application\nName=Test player\nExec=" + player.toStdString()
                     + " %u\nMimeType=x-scheme-handler/" + scheme.toStdString() + ";\n");
        WriteAll(applications + QStringLiteral("mimeapps.list"),
                 "[Default Applications]\nx-scheme-handler/" + scheme.toStdString() + "=test-player.desktop\n");
    }

    std::string WaitForHanded()
    {
        QElapsedTimer timer;
        timer.start();
        while (!QFile::exists(InFolder(QStringLiteral("handed"))) && timer.elapsed() < 20000)
            QTest::qWait(50);
        return ReadAll(InFolder(QStringLiteral("handed")));
    }

    // The desktop's own handlers stay out of the test, and so does any
    // desktop environment's opener: the generic one reads the XDG folders.
    ScopedVariable dataHome{"XDG_DATA_HOME", QFile::encodeName(InFolder(QStringLiteral("data")))};
    ScopedVariable dataDirs{"XDG_DATA_DIRS", QFile::encodeName(InFolder(QStringLiteral("system")))};
    ScopedVariable desktop{"XDG_CURRENT_DESKTOP", QByteArray()};
    ScopedVariable session{"DESKTOP_SESSION", QByteArray()};
    // The generic opener asks the XDG folders for a scheme's handler only on
    // a desktop with a display; the offscreen window needs none.
    ScopedVariable display{"WAYLAND_DISPLAY", QByteArrayLiteral("vexmora-test-display")};
};

TEST_F(PlayerTest, TheRegisteredPlayerGetsTheEncodedAddress)
{
    RegisterPlayer(QStringLiteral("mms"));
    Select(StartOf(1) + 2, StartOf(1) + 2);
    Press(Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(WaitForHanded(), "mms://c.example/%C4%E3%BA%C3/%B5%E7%201.wmv");
    EXPECT_TRUE(boxes.empty());
}

TEST_F(PlayerTest, AnMmstAddressIsHandedAsMms)
{
    RegisterPlayer(QStringLiteral("mms"));
    window->Results().AppendLine("mmst://c.example/y.asf");
    Select(StartOf(3) + 1, StartOf(3) + 1);
    Press(Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(WaitForHanded(), "mms://c.example/y.asf");
}

// Of the two touched lines, the one with a player is handed on and the one
// without stops at a box. The platform, asked first for every address it
// holds exactly, shows at once what was handed on.
TEST_F(PlayerTest, WithoutAPlayerABoxNamesTheSchemeAndWhatToInstall)
{
    RegisterPlayer(QStringLiteral("mms"));
    const PlatformOpener platform({QStringLiteral("mms"), QStringLiteral("rtsp")});
    const std::string withPlayer = PlayerAddress(ThreeLines[1]);
    const std::string without = PlayerAddress(ThreeLines[2]);
    ASSERT_EQ(QUrl::fromEncoded(QByteArray::fromStdString(without)).toEncoded().toStdString(), without)
        << "handed on, it would reach the platform";
    boxAnswers = {QMessageBox::Ok};
    Select(StartOf(1) + 2, StartOf(2) + 2);
    Press(Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, NoPlayerText.arg(QStringLiteral("rtsp")));
    EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("rtsp:")));
    EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("vlc")));
    EXPECT_EQ(platform.opened, std::vector<std::string>{withPlayer});
    EXPECT_EQ(WaitForHanded(), withPlayer);
}

// The player is handed exactly the encoded address, whether the platform
// opens it or the desktop's opener does: what Qt's URL would write otherwise
// (every '%' encoded again once a stray one is there, or bytes that no URL
// holds as they are encoded) never reaches it.
TEST_F(PlayerTest, ThePlayerGetsExactlyTheEncodedBytes)
{
    RegisterPlayer(QStringLiteral("rtsp"));
    const struct {
        std::string line;
        std::string handed;
    } cases[] = {
        {"rtsp://c.example/a%20b.rm", "rtsp://c.example/a%20b.rm"},
        {"rtsp://c.example/a%20b%.rm", "rtsp://c.example/a%20b%.rm"},
        {"rtsp://c.example/100%/%41 x%2.rm", "rtsp://c.example/100%/%41%20x%2.rm"},
        {"rtsp://c.example/\"{x}\"|^<y>[z].rm", "rtsp://c.example/\"{x}\"|^<y>[z].rm"},
        {"RTSP://c.example/e%20f.rm", "rtsp://c.example/e%20f.rm"},
    };
    for (const bool platformServices : {false, true}) {
        std::optional<PlatformOpener> platform;
        if (platformServices)
            platform.emplace(QStringList{QStringLiteral("rtsp")});
        for (const auto& c : cases) {
            SCOPED_TRACE(c.line + (platformServices ? " with" : " without") + " the platform's services");
            QFile::remove(InFolder(QStringLiteral("handed")));
            window->Results().AppendLine(c.line);
            Memo().moveCursor(QTextCursor::End);
            Press(Qt::Key_Return, Qt::ControlModifier);
            EXPECT_EQ(WaitForHanded(), c.handed);
            // Its own request, should the capture see it, is no find.
            EXPECT_EQ(window->HandOff->HandedOn(c.handed), c.handed != c.line);
        }
        if (platform) {
            EXPECT_FALSE(platform->opened.empty()) << "the platform opened what it holds exactly";
        }
    }
    EXPECT_TRUE(boxes.empty());
}

TEST_F(HandOffMenuTest, ThePlaylistHoldsTheTouchedLinesEncoded)
{
    dialogAnswers = {InFolder(QStringLiteral("films.m3u"))};
    Select(StartOf(0) + 1, StartOf(2) + 1);
    Press(Qt::Key_E, Qt::ControlModifier);
    EXPECT_EQ(ReadAll(InFolder(QStringLiteral("films.m3u"))),
              "#EXTM3U\nmms://a.example/x.wmv\nmms://c.example/%C4%E3%BA%C3/%B5%E7%201.wmv\n"
              "rtsp://b.example/it%27s$(touch%20ran).rm\n");
    EXPECT_EQ(FolderEntries(), QStringList{QStringLiteral("films.m3u")});
    // The list and its file keep the raw bytes.
    EXPECT_EQ(window->Results().WholeText(), ThreeLines[0] + "\r\n" + ThreeLines[1] + "\r\n" + ThreeLines[2] + "\r\n");
}

TEST_F(HandOffMenuTest, ThePlaylistReplacesAFileWholeAndKeepsItsMode)
{
    const QString existing = InFolder(QStringLiteral("old.m3u"));
    WriteAll(existing, std::string(300, 'x'));
    ASSERT_EQ(chmod(QFile::encodeName(existing).constData(), 0640), 0);
    dialogAnswers = {existing};
    Press(Qt::Key_E, Qt::ControlModifier);
    EXPECT_EQ(ReadAll(existing), "#EXTM3U\nrtsp://b.example/it%27s$(touch%20ran).rm\n");
    EXPECT_EQ(ModeOf(existing), 0640u);
    EXPECT_EQ(FolderEntries(), QStringList{QStringLiteral("old.m3u")});
}

TEST_F(HandOffMenuTest, APlaylistThatCannotBeWrittenSaysSo)
{
    boxAnswers = {QMessageBox::Ok};
    dialogAnswers = {InFolder(QStringLiteral("missing/films.m3u"))};
    Press(Qt::Key_E, Qt::ControlModifier);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, SaveError);
    EXPECT_EQ(FolderEntries(), QStringList{});
}

// As for the list's file: a stranger's link planted in a shared sticky folder
// is not followed, and the file it points to is untouched.
TEST_F(HandOffMenuTest, APlaylistDoesNotFollowAStrangersPlantedLink)
{
    REQUIRE_ROOT("to create users");
    const TestUser mallory("mallory");
    const QString shared = InFolder(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkdir(shared));
    ASSERT_EQ(chmod(QFile::encodeName(shared).constData(), 01777), 0);
    const QString victim = InFolder(QStringLiteral("victim"));
    WriteAll(victim, "earlier\n");
    const QString link = shared + QStringLiteral("/films.m3u");
    ASSERT_TRUE(QFile::link(victim, link));
    ASSERT_EQ(lchown(QFile::encodeName(link).constData(), mallory.uid, mallory.gid), 0);

    boxAnswers = {QMessageBox::Ok};
    dialogAnswers = {link};
    Press(Qt::Key_E, Qt::ControlModifier);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, SaveError);
    EXPECT_EQ(ReadAll(victim), "earlier\n");
}

} // namespace
