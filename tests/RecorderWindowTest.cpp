#include "RecorderWindow.h"
#include "Recording.h"
#include "ScopedVariable.h"
#include "ShownText.h"
#include "TemporaryFolder.h"

#include <QFile>
#include <QTableWidget>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// An ffmpeg that fails at once with a line of the server's choosing: markup
// and a terminal's escape sequence.
constexpr char FailingRecorder[] = "#!/bin/sh\n"
                                   "printf '%s\\033[31m\\n' '<h1>404</h1><img src=\"x.png\" width=30000>' >&2\n"
                                   "exit 1\n";

class RecorderWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directory(folder / "bin");
        std::ofstream(folder / "bin" / "ffmpeg") << FailingRecorder;
        std::filesystem::permissions(folder / "bin" / "ffmpeg", std::filesystem::perms::owner_all);
    }

    TemporaryFolder folder{"recorder-window"};
    ScopedVariable home{"HOME", QFile::encodeName(QString::fromStdString(folder.string()))};
    ScopedVariable path{"PATH", QFile::encodeName(QString::fromStdString((folder / "bin").string()))};
};

// Every cell, the address and ffmpeg's error line among them, shows its text
// as characters: its tooltip renders no markup, and both are cut.
TEST_F(RecorderWindowTest, ShowsTheNetworksTextAsPlainText)
{
    const std::string address =
        "rtsp://127.0.0.1:9/<h1>big</h1><img src=\"x.png\" width=30000>" + std::string(500, 'a') + "\n.rm";
    RecorderWindow recorder;
    ASSERT_TRUE(recorder.Record(address));
    ASSERT_TRUE(QTest::qWaitFor(
        [&recorder] { return recorder.Recordings().front()->CurrentState() == Recording::State::Failed; }, 30000));

    const QTableWidget& table = *recorder.RecordingList;
    EXPECT_TRUE(table.item(0, 0)->text().startsWith(QStringLiteral("rtsp://127.0.0.1:9/<h1>big</h1><img")));
    EXPECT_TRUE(table.item(0, 5)->text().contains(QStringLiteral("<h1>404</h1><img src=\"x.png\" width=30000>\\x1b[31m")))
        << table.item(0, 5)->text().toStdString();
    for (int column = 0; column < table.columnCount(); ++column) {
        const QTableWidgetItem* item = table.item(0, column);
        if (item == nullptr)
            continue;
        SCOPED_TRACE(column);
        const QString text = item->text();
        EXPECT_LE(text.size(), ShownTextLimit + 1);
        EXPECT_FALSE(text.contains(QLatin1Char('\n')) || text.contains(QChar(0x1B)));
        QTextDocument rendered;
        rendered.setHtml(item->toolTip());
        EXPECT_EQ(rendered.toPlainText(), text);
        EXPECT_FALSE(rendered.toHtml().contains(QStringLiteral("<img")));
    }
}

} // namespace
