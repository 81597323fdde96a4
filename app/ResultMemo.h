#pragma once

#include "MemoryResultList.h"
#include "ResultList.h"
#include "ShownText.h"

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

// The control that shows the result list, and the list itself. The list's
// bytes are kept exactly as appended; the control only shows them decoded,
// each line as one line with its control bytes escaped (ShownAddress), so
// what is compared, saved and handed on never passes through a conversion.
//
// The list is bounded, so that a host on the network that sends address
// after address cannot grow the window without end: its text and index, and
// the shown copy, take at most MemoryBound bytes together, with room kept for
// the index's worst case: about 1.1 MiB of addresses of 70 bytes (16,000 of
// them), 1.4 MiB of 1,400 bytes. Lines past it are neither kept nor shown.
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
    std::string Line(std::size_t line) const;

    MemoryResultList kept;
    std::function<void()> fullNotice;
    // Where each line starts in the kept text, which only grows; line n shows
    // as block n.
    std::vector<std::size_t> lineStarts;
};
