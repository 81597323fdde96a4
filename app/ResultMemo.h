#pragma once

#include "MemoryResultList.h"
#include "ResultList.h"

#include <QPlainTextEdit>
#include <QString>

#include <cstddef>
#include <functional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

class QKeyEvent;
class QMimeData;

// Shows `bytes`, text of code page 936, as Unicode. Bytes that do not form a
// character of the code page show as U+FFFD; the caller's bytes never change.
QString DecodeCodePage936(std::string_view bytes);

// The control that shows the result list, and the list itself. The list's
// bytes are kept exactly as appended; the control only shows them decoded, so
// what is compared and saved never passes through a conversion.
//
// The list is bounded, so that a host on the network that sends address
// after address cannot grow the window without end: its text and index take
// at most MemoryBound bytes, about 3 MiB of addresses, a busy day's worth
// (the shown copy takes about as much again per address). Lines past it are neither kept nor shown.
class ResultMemo final : public QPlainTextEdit, public ResultList {
public:
    static constexpr std::size_t MemoryBound = std::size_t{96} << 20;

    explicit ResultMemo(QWidget* parent = nullptr, std::size_t memoryBound = MemoryBound);

    std::string_view WholeText() const override;
    bool Holds(std::string_view address) const override;
    bool Full() const override;

    // Adds the line, puts the caret behind it and scrolls it into view; a
    // line the bound refuses changes nothing.
    void AppendLine(std::string_view line) override;

    // Called once, after the first line the bound refuses.
    void WhenFull(std::function<void()> notice) { fullNotice = std::move(notice); }

    // The raw bytes of the lines the hand-on actions act on: every line the
    // selection touches, or the line under the cursor when nothing is
    // selected; none while the list is empty.
    std::vector<std::string> TouchedLines() const;

    // The copy: the selection as the control copies it, or the line under the
    // cursor, as shown, when nothing is selected.
    void CopyLines();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // What a drag or a copy carries: the selection's text as the control gives
    // it, and the touched lines as text/uri-list, each encoded for handing on.
    QMimeData* createMimeDataFromSelection() const override;

private:
    MemoryResultList kept;
    std::function<void()> fullNotice;
    // Each line's raw bytes and the last block that shows it; a line holding a
    // line break shows in more than one block.
    std::vector<std::string> lines;
    std::vector<int> lastBlocks;
};
