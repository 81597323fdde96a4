#include "HttpStream.h"

#include "HttpText.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

using namespace HttpText;

namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::uint64_t ToTheEnd = std::numeric_limits<std::uint64_t>::max();
// A header block longer than this is taken for something else than HTTP.
constexpr std::uint32_t HeaderBlockLimit = 256 << 10;
constexpr std::size_t LineSlack = 4096; // beside the longest address a line may hold
// The longest line tried as a start line after the framing was lost.
constexpr std::size_t ResyncLineLimit = 8192;

Bytes AsBytes(std::string_view text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

// Control bytes other than HT, CR and LF never stand in a start line.
bool MayBeInStartLine(Bytes bytes)
{
    return std::none_of(bytes.begin(), bytes.end(), [](std::uint8_t byte) {
        return (byte < 0x20 && byte != '\t' && byte != '\r' && byte != '\n') || byte == 0x7F;
    });
}

} // namespace

void PendingRequests::Push(bool wasHead)
{
    if (count == 64) {
        heads >>= 1;
        --count;
    }
    heads |= std::uint64_t{wasHead} << count;
    ++count;
}

bool PendingRequests::PopWasHead()
{
    if (count == 0)
        return false;
    const bool wasHead = (heads & 1) != 0;
    heads >>= 1;
    --count;
    return wasHead;
}

void HttpStream::Data(const StreamContext& context, PendingRequests& requests, Bytes bytes)
{
    while (!bytes.empty())
        bytes = bytes.subspan(Consume(context, requests, bytes));
}

std::size_t HttpStream::Consume(const StreamContext& context, PendingRequests& requests, Bytes bytes)
{
    bool complete = false;
    switch (state) {
    case State::StartLine: {
        if (line.Empty()) {
            const std::uint8_t first = bytes.front();
            // Blank lines between messages are tolerated (RFC 9112, 2.2).
            if (anyMessage && (first == '\r' || first == '\n'))
                return 1;
            if (anyMessage && rtsp && first == '$') {
                state = State::FrameHeader;
                return 0;
            }
            if (first < 'A' || first > 'Z') {
                LoseFraming(context, false);
                return 0;
            }
        }
        const std::size_t used = CollectLine(context, bytes, complete);
        if (state == State::StartLine && !MayBeInStartLine(bytes.first(used)))
            LoseFraming(context, !complete);
        else if (complete)
            StartLineDone(context);
        return used;
    }
    case State::Headers:
    case State::Trailers: {
        const std::size_t used = CollectLine(context, bytes, complete);
        if (complete)
            HeaderLineDone(context, requests);
        return used;
    }
    case State::ChunkSize: {
        const std::size_t used = CollectLine(context, bytes, complete);
        if (complete)
            ChunkSizeDone(context);
        return used;
    }
    case State::ChunkDataEnd: {
        const std::size_t used = CollectLine(context, bytes, complete);
        if (complete) {
            if (WithoutLineEnd(line.View()).empty()) {
                line.Clear();
                state = State::ChunkSize;
            } else {
                LoseFraming(context, false);
            }
        }
        return used;
    }
    case State::FrameHeader: {
        // '$', channel, length: RFC 2326, 10.12.
        const std::size_t used = std::min<std::size_t>(bytes.size(), 4 - line.Size());
        if (!line.Append(context.search.budget, {reinterpret_cast<const char*>(bytes.data()), used}, 4)) {
            LoseFraming(context, true);
            return used;
        }
        if (line.Size() == 4) {
            const auto header = AsBytes(line.View());
            const std::uint64_t length = std::uint64_t{header[2]} << 8 | header[3];
            line.Clear();
            bodyMode = BodyMode::Plain;
            remaining = length;
            state = State::Body;
            if (length == 0)
                EndBody(context);
        }
        return used;
    }
    case State::Body:
    case State::ChunkData: {
        const std::size_t used = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, bytes.size()));
        BodyBytes(context, bytes.first(used));
        if (remaining != ToTheEnd)
            remaining -= used;
        if (remaining == 0) {
            if (state == State::Body)
                EndBody(context);
            else
                state = State::ChunkDataEnd;
        }
        return used;
    }
    case State::Resync: return Resynchronise(context, bytes);
    case State::Raw: search.Feed(context.search, bytes); return bytes.size();
    }
    return bytes.size();
}

std::size_t HttpStream::CollectLine(const StreamContext& context, Bytes bytes, bool& complete)
{
    const void* newline = std::memchr(bytes.data(), '\n', bytes.size());
    const std::size_t used = newline == nullptr ? bytes.size()
                                                : static_cast<std::size_t>(static_cast<const std::uint8_t*>(newline) - bytes.data()) + 1;
    complete = newline != nullptr;
    headerBytes = static_cast<std::uint32_t>(std::min<std::size_t>(HeaderBlockLimit + 1, headerBytes + used));
    const std::string_view piece(reinterpret_cast<const char*>(bytes.data()), used);
    if (headerBytes > HeaderBlockLimit || !line.Append(context.search.budget, piece, context.search.addressBytes + LineSlack)) {
        LoseFraming(context, !complete);
        search.Feed(context.search, bytes.first(used));
        complete = false;
    }
    return used;
}

bool HttpStream::ParseStartLine(std::string_view text)
{
    const auto firstSpace = text.find(' ');
    const std::string_view first = text.substr(0, firstSpace);
    const std::string_view rest = firstSpace == std::string_view::npos ? std::string_view() : text.substr(firstSpace + 1);
    bool isRtsp = false;
    if (first.starts_with("HTTP/") || first.starts_with("RTSP/")) {
        // status-line: version SP 3DIGIT [SP reason]
        if (!IsVersion(first, isRtsp) || rest.size() < 3 || !IsDigits(rest.substr(0, 3))
            || (rest.size() > 3 && rest[3] != ' '))
            return false;
        request = false;
        status = static_cast<std::uint16_t>(*Decimal(rest.substr(0, 3)));
    } else {
        // request-line: method SP request-target SP version
        const auto secondSpace = rest.find(' ');
        if (!IsToken(first) || secondSpace == 0 || secondSpace == std::string_view::npos
            || !IsVersion(rest.substr(secondSpace + 1), isRtsp))
            return false;
        request = true;
        head = first == "HEAD";
        connect = first == "CONNECT";
    }
    rtsp = isRtsp;
    return true;
}

void HttpStream::StartLineDone(const StreamContext& context)
{
    if (ParseStartLine(WithoutLineEnd(line.View())))
        BeginHeaders(context);
    else
        LoseFraming(context, false);
}

void HttpStream::BeginHeaders(const StreamContext& context)
{
    anyMessage = true;
    SearchLine(context);
    state = State::Headers;
    headerBytes = 0;
    hasLength = chunked = otherTransfer = codingSeen = false;
    coding = ContentCoding::Identity;
}

std::size_t HttpStream::Resynchronise(const StreamContext& context, Bytes bytes)
{
    const void* newline = std::memchr(bytes.data(), '\n', bytes.size());
    const std::size_t used = newline == nullptr ? bytes.size()
                                                : static_cast<std::size_t>(static_cast<const std::uint8_t*>(newline) - bytes.data()) + 1;
    // Searched at once; only the start of a line that may be a start line
    // is kept.
    search.Feed(context.search, bytes.first(used));
    const std::string_view piece(reinterpret_cast<const char*>(bytes.data()), used);
    if (!skipsLine && line.Empty() && (piece.front() < 'A' || piece.front() > 'Z'))
        skipsLine = true;
    if (!skipsLine && !line.Append(context.search.budget, piece, ResyncLineLimit)) {
        line.Clear();
        skipsLine = true;
    }
    if (newline != nullptr) {
        const bool startLine = !skipsLine && ParseStartLine(WithoutLineEnd(line.View()));
        line.Clear();
        skipsLine = false;
        if (startLine) {
            search.Break(context.search);
            BeginHeaders(context);
        }
    }
    return used;
}

void HttpStream::HeaderLineDone(const StreamContext& context, PendingRequests& requests)
{
    const std::string_view text = WithoutLineEnd(line.View());
    if (text.empty()) {
        SearchLine(context);
        if (state == State::Trailers)
            EndBody(context);
        else
            HeadersEnded(context, requests);
        return;
    }
    const auto colon = text.find(':');
    const bool folded = text.front() == ' ' || text.front() == '\t';
    if (!folded && (colon == std::string_view::npos || !IsToken(text.substr(0, colon)))) {
        LoseFraming(context, false);
        return;
    }
    if (!folded && state == State::Headers) {
        const std::string_view name = text.substr(0, colon);
        const std::string_view value = Trimmed(text.substr(colon + 1));
        if (SameFolded(name, "content-length")) {
            const auto length = Decimal(value);
            if (!length || (hasLength && *length != contentLength)) {
                LoseFraming(context, false);
                return;
            }
            hasLength = true;
            contentLength = *length;
        } else if (SameFolded(name, "transfer-encoding")) {
            chunked = SameFolded(LastCoding(value), "chunked");
            otherTransfer = !chunked;
        } else if (SameFolded(name, "content-encoding")) {
            coding = codingSeen ? ContentCoding::Unknown : CodingNamed(value);
            codingSeen = true;
        }
    }
    SearchLine(context);
}

void HttpStream::HeadersEnded(const StreamContext& context, PendingRequests& requests)
{
    // An idle connection keeps no line buffer.
    line.Release(context.search.budget);
    if (request) {
        if (!rtsp)
            requests.Push(head);
        if (!rtsp && connect) {
            state = State::Raw; // the tunnel's bytes follow
            return;
        }
        if (chunked && !rtsp)
            StartBody(context, State::ChunkSize, 0);
        else if (hasLength)
            StartBody(context, State::Body, contentLength);
        else
            state = State::StartLine;
        return;
    }
    if (status < 200) {
        state = status == 101 && !rtsp ? State::Raw : State::StartLine; // 101: another protocol follows
        return;
    }
    const bool answersHead = !rtsp && requests.PopWasHead();
    if (answersHead || status == 204 || status == 304)
        state = State::StartLine;
    else if (chunked && !rtsp)
        StartBody(context, State::ChunkSize, 0);
    else if (otherTransfer && !rtsp)
        StartBody(context, State::Body, ToTheEnd);
    else if (hasLength)
        StartBody(context, State::Body, contentLength);
    else if (!rtsp)
        StartBody(context, State::Body, ToTheEnd);
    else
        state = State::StartLine;
}

void HttpStream::StartBody(const StreamContext& context, State bodyState, std::uint64_t length)
{
    search.Break(context.search);
    bodyMode = BodyMode::Plain;
    decodedLeft = context.decodedBytesPerBody;
    codedSeen = 0;
    if (coding != ContentCoding::Identity && coding != ContentCoding::Unknown) {
        decoder = ContentDecoder::Make(coding, context.search.budget);
        if (decoder)
            bodyMode = BodyMode::Decoded;
    }
    state = bodyState;
    remaining = length;
    if (bodyState == State::Body && length == 0)
        EndBody(context);
}

void HttpStream::BodyBytes(const StreamContext& context, Bytes bytes)
{
    if (bodyMode == BodyMode::Plain) {
        search.Feed(context.search, bytes);
        return;
    }
    if (bodyMode == BodyMode::Skipped)
        return;
    const ContentDecoder::Output output = [&](Bytes decoded) {
        const std::size_t taken = std::min(decoded.size(), decodedLeft);
        search.Feed(context.search, decoded.first(taken));
        decodedLeft -= taken;
        return decodedLeft != 0;
    };
    const ContentDecoder::Status result = decoder->Decode(bytes, context.scratch, output);
    const std::uint64_t seenBefore = codedSeen;
    for (std::size_t at = 0; at < bytes.size() && codedSeen < codedHead.size(); ++at)
        codedHead[static_cast<std::size_t>(codedSeen++)] = bytes[at];
    codedSeen = seenBefore + bytes.size();
    switch (result) {
    case ContentDecoder::Status::More: return;
    case ContentDecoder::Status::Failed:
        // Not coded as it claims: searched as it stands, from its start when
        // the decoder failed on its first bytes.
        DropDecoder();
        search.Break(context.search);
        if (seenBefore <= codedHead.size())
            search.Feed(context.search, std::span(codedHead).first(static_cast<std::size_t>(seenBefore)));
        search.Feed(context.search, bytes);
        bodyMode = BodyMode::Plain;
        return;
    case ContentDecoder::Status::Done:
    case ContentDecoder::Status::Stopped:
        DropDecoder();
        bodyMode = BodyMode::Skipped;
        return;
    }
}

void HttpStream::EndBody(const StreamContext& context)
{
    DropDecoder();
    search.Break(context.search);
    line.Clear();
    state = State::StartLine;
}

void HttpStream::ChunkSizeDone(const StreamContext& context)
{
    // chunk-size [chunk-ext] CRLF: RFC 9112, 7.1.
    const std::string_view text = WithoutLineEnd(line.View());
    const auto size = Hexadecimal(Trimmed(text.substr(0, text.find(';'))));
    if (!size) {
        LoseFraming(context, false);
        return;
    }
    line.Clear();
    remaining = *size;
    state = *size == 0 ? State::Trailers : State::ChunkData;
    if (*size == 0)
        search.Break(context.search); // the body ends before its trailer fields
}

void HttpStream::DropDecoder() { decoder.reset(); }

void HttpStream::SearchLine(const StreamContext& context)
{
    search.Feed(context.search, AsBytes(line.View()));
    line.Clear();
}

void HttpStream::LoseFraming(const StreamContext& context, bool midLine)
{
    skipsLine = midLine;
    DropDecoder();
    search.Break(context.search);
    SearchLine(context);
    line.Release(context.search.budget);
    // A stream that never began as HTTP or RTSP is something else; one
    // that did may find its framing again at a later start line.
    state = anyMessage ? State::Resync : State::Raw;
}

void HttpStream::Gap(const StreamContext& context, std::uint64_t size)
{
    const bool inBody = state == State::Body || state == State::ChunkData;
    if (inBody && remaining >= size) {
        if (remaining != ToTheEnd)
            remaining -= size;
        if (bodyMode == BodyMode::Decoded) {
            DropDecoder(); // a coded stream cannot go on past lost bytes
            bodyMode = BodyMode::Skipped;
        }
        search.Break(context.search);
        if (remaining == 0) {
            if (state == State::Body)
                EndBody(context);
            else
                state = State::ChunkDataEnd;
        }
        return;
    }
    if ((state == State::StartLine && line.Empty()) || state == State::Raw) {
        search.Break(context.search);
        return;
    }
    // The framing cannot be followed across the lost bytes: the next start
    // line may find it again.
    anyMessage = true;
    LoseFraming(context, true);
    search.Break(context.search);
}

void HttpStream::End(const StreamContext& context)
{
    DropDecoder();
    // The line being collected is text where it would be searched once
    // complete; elsewhere it is framing, or was searched as it came.
    if (state == State::StartLine || state == State::Headers || state == State::Trailers)
        search.Last(context.search, AsBytes(line.View()));
    else
        search.Break(context.search);
    Release(context.search.budget);
}

void HttpStream::Release(MemoryBudget& budget)
{
    DropDecoder();
    line.Release(budget);
    search.Release(budget);
    state = State::StartLine;
    bodyMode = BodyMode::Plain;
    anyMessage = rtsp = false;
    remaining = 0;
}
