#include "HttpStream.h"

#include "HttpText.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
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

// The message a start line begins, or none when it is no start line.
std::optional<MessageHead> ParseStartLine(std::string_view text)
{
    const auto firstSpace = text.find(' ');
    const std::string_view first = text.substr(0, firstSpace);
    const std::string_view rest = firstSpace == std::string_view::npos ? std::string_view() : text.substr(firstSpace + 1);
    MessageHead head;
    if (first.starts_with("HTTP/") || first.starts_with("RTSP/")) {
        // status-line: version SP 3DIGIT [SP reason]
        if (!IsVersion(first, head.rtsp) || rest.size() < 3 || !IsDigits(rest.substr(0, 3))
            || (rest.size() > 3 && rest[3] != ' '))
            return std::nullopt;
        head.status = static_cast<std::uint16_t>(*Decimal(rest.substr(0, 3)));
        return head;
    }
    // request-line: method SP request-target SP version
    const auto secondSpace = rest.find(' ');
    if (!IsToken(first) || secondSpace == 0 || secondSpace == std::string_view::npos
        || !IsVersion(rest.substr(secondSpace + 1), head.rtsp))
        return std::nullopt;
    head.request = true;
    head.headMethod = first == "HEAD";
    head.connectMethod = first == "CONNECT";
    return head;
}

// What a header field says about the message's framing and body; false
// when it makes the framing unreadable (RFC 9112, 6.3).
bool TakeField(MessageHead& head, std::string_view name, std::string_view value)
{
    if (SameFolded(name, "content-length")) {
        const auto length = Decimal(value);
        if (!length || (head.hasLength && *length != head.contentLength))
            return false;
        head.hasLength = true;
        head.contentLength = *length;
    } else if (SameFolded(name, "transfer-encoding")) {
        head.chunked = SameFolded(LastCoding(value), "chunked");
        head.otherTransfer = !head.chunked;
    } else if (SameFolded(name, "content-encoding")) {
        head.coding = head.codingSeen ? ContentCoding::Unknown : CodingNamed(value);
        head.codingSeen = true;
    }
    return true;
}

// Whether the connection and the engine both allow more decoded bytes.
// The bytes of `bytes` up to and with its first line end.
struct LinePiece {
    std::size_t length;
    bool complete; // it holds the line end
};

LinePiece UpToLineEnd(Bytes bytes)
{
    const void* newline = std::memchr(bytes.data(), '\n', bytes.size());
    if (newline == nullptr)
        return {bytes.size(), false};
    return {static_cast<std::size_t>(static_cast<const std::uint8_t*>(newline) - bytes.data()) + 1, true};
}

bool DecodingAllowed(const StreamContext& context)
{
    const EngineDecoding& engine = *context.decoding;
    return engine.allowance.Left(engine.engineReserve) != 0
        && context.connectionDecoding->Left(engine.connectionReserve) != 0;
}

} // namespace

Framing FramingOf(const MessageHead& head, bool answersHead)
{
    // RTSP knows no transfer coding, and a body only by its length.
    const bool http = !head.rtsp;
    if (head.request) {
        if (http && head.connectMethod)
            return Framing::Tunnel;
        if (http && head.chunked)
            return Framing::Chunked;
        return head.hasLength ? Framing::Length : Framing::None;
    }
    if (head.status < 200)
        return http && head.status == 101 ? Framing::Tunnel : Framing::None;
    if (answersHead || head.status == 204 || head.status == 304)
        return Framing::None;
    if (http && head.chunked)
        return Framing::Chunked;
    if (http && head.otherTransfer)
        return Framing::UntilClose;
    if (head.hasLength)
        return Framing::Length;
    return http ? Framing::UntilClose : Framing::None;
}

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

void PendingRequests::KeepLastRequest(MemoryBudget& budget, const RequestFields& fields)
{
    Release(budget);
    const std::size_t bytes = sizeof(RequestFields) + fields.Bytes();
    if (!budget.Take(bytes))
        return;
    last = std::make_unique<RequestFields>(fields);
    lastBytes = static_cast<std::uint32_t>(bytes);
}

void PendingRequests::Release(MemoryBudget& budget)
{
    last.reset();
    budget.Give(lastBytes);
    lastBytes = 0;
}

void HttpStream::Data(const StreamContext& context, PendingRequests& requests, Bytes bytes)
{
    // Bought before the bytes are read, so that a body's own bytes pay for
    // its decoding.
    context.decoding->allowance.Received(bytes.size());
    context.connectionDecoding->Received(bytes.size());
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
            if (anyMessage && message.head.rtsp && first == '$') {
                state = State::FrameHeader;
                message.interleaved = true;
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
            StartLineDone(context, requests);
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
            message.bodyMode = BodyMode::Plain;
            message.remaining = length;
            state = State::Body;
            CountDown(context, 0);
        }
        return used;
    }
    case State::Body:
    case State::ChunkData: return BodyBytes(context, bytes);
    case State::Resync: return Resynchronise(context, requests, bytes);
    case State::Raw: search.Feed(context.search, bytes); return bytes.size();
    }
    return bytes.size();
}

std::size_t HttpStream::CollectLine(const StreamContext& context, Bytes bytes, bool& complete)
{
    const auto [used, withEnd] = UpToLineEnd(bytes);
    complete = withEnd;
    message.headerBytes =
        static_cast<std::uint32_t>(std::min<std::size_t>(HeaderBlockLimit + 1, message.headerBytes + used));
    const std::string_view piece(reinterpret_cast<const char*>(bytes.data()), used);
    if (message.headerBytes > HeaderBlockLimit || !line.Append(context.search.budget, piece, context.search.addressBytes + LineSlack)) {
        LoseFraming(context, !complete);
        search.Feed(context.search, bytes.first(used));
        complete = false;
    }
    return used;
}

void HttpStream::StartLineDone(const StreamContext& context, PendingRequests& requests)
{
    const std::string_view text = WithoutLineEnd(line.View());
    if (const auto head = ParseStartLine(text))
        BeginHeaders(context, requests, *head, text);
    else
        LoseFraming(context, false);
}

void HttpStream::BeginHeaders(const StreamContext& context, PendingRequests& requests, const MessageHead& head,
                              std::string_view startLine)
{
    anyMessage = true;
    message = Message{.head = head};
    if (context.describe && head.request) {
        // method SP request-target SP version, as ParseStartLine found it
        const auto firstSpace = startLine.find(' ');
        const std::string_view rest = startLine.substr(firstSpace + 1);
        places.BeginRequest(context.search.budget, startLine.substr(0, firstSpace), rest.substr(0, rest.rfind(' ')));
    } else if (context.describe) {
        places.BeginResponse(context.search.budget, requests.LastRequest());
    }
    state = State::Headers;
    inStartLine = true;
    SearchLine(context);
    inStartLine = false;
}

void HttpStream::Describe(FoundPlace& place) const
{
    place.header.clear();
    place.status = 0;
    place.rtsp = false;
    place.request = RequestFields{};
    place.in = FoundIn::Stream;
    switch (state) {
    case State::Headers:
    case State::Trailers:
        if (inStartLine) {
            place.in = message.head.request ? FoundIn::RequestLine : FoundIn::StatusLine;
        } else {
            place.in = FoundIn::Header;
            const std::string_view text = line.View();
            const auto colon = text.find(':');
            if (!text.empty() && text.front() != ' ' && text.front() != '\t' && colon != std::string_view::npos)
                place.header.assign(text.substr(0, std::min(colon, HeadField::FieldBytes)));
        }
        break;
    case State::Body:
    case State::ChunkSize:
    case State::ChunkData:
    case State::ChunkDataEnd:
    case State::FrameHeader:
        if (message.interleaved)
            return;
        place.in = FoundIn::Body;
        break;
    case State::StartLine:
    case State::Resync:
    case State::Raw: return;
    }
    place.rtsp = message.head.rtsp;
    place.status = message.head.request ? 0 : message.head.status;
    if (const RequestFields* request = places.Request())
        place.request = *request;
}

std::size_t HttpStream::Resynchronise(const StreamContext& context, PendingRequests& requests, Bytes bytes)
{
    const auto [used, complete] = UpToLineEnd(bytes);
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
    if (complete) {
        const std::string_view text = WithoutLineEnd(line.View());
        const auto head = skipsLine ? std::nullopt : ParseStartLine(text);
        skipsLine = false;
        if (head) {
            search.Break(context.search);
            // Searched already, as raw bytes.
            const std::string startLine(context.describe ? text : std::string_view());
            line.Clear();
            BeginHeaders(context, requests, *head, startLine);
        }
        line.Clear();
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
        if (!TakeField(message.head, name, value)) {
            LoseFraming(context, false);
            return;
        }
        if (message.head.request)
            places.RequestField(context.search.budget, name, value);
    }
    SearchLine(context);
}

void HttpStream::HeadersEnded(const StreamContext& context, PendingRequests& requests)
{
    // An idle connection keeps no line buffer.
    line.Release(context.search.budget);
    const MessageHead& head = message.head;
    if (head.request && !head.rtsp)
        requests.Push(head.headMethod);
    if (const RequestFields* request = places.Request(); request != nullptr && head.request)
        requests.KeepLastRequest(context.search.budget, *request);
    // Interim responses answer no request of their own.
    const bool answersHead = !head.request && !head.rtsp && head.status >= 200 && requests.PopWasHead();
    switch (FramingOf(head, answersHead)) {
    case Framing::None: state = State::StartLine; return;
    case Framing::Tunnel: state = State::Raw; return;
    case Framing::Chunked: StartBody(context, State::ChunkSize, 0); return;
    case Framing::Length: StartBody(context, State::Body, head.contentLength); return;
    case Framing::UntilClose: StartBody(context, State::Body, ToTheEnd); return;
    }
}

void HttpStream::StartBody(const StreamContext& context, State bodyState, std::uint64_t length)
{
    search.Break(context.search);
    const ContentCoding coding = message.head.coding;
    message.bodyMode = BodyMode::Plain;
    if (coding != ContentCoding::Identity && coding != ContentCoding::Unknown) {
        const bool spent = !DecodingAllowed(context);
        if (spent)
            ++context.decoding->cuts.forWantOfAllowance;
        const bool stopped = spent || (context.stop != nullptr && context.stop->load(std::memory_order_relaxed));
        message.decoder = stopped ? nullptr : ContentDecoder::Make(coding, context.search.budget);
        message.bodyMode = message.decoder ? BodyMode::Decoded : stopped ? BodyMode::Skipped : BodyMode::Plain;
    }
    state = bodyState;
    message.remaining = length;
    if (bodyState == State::Body)
        CountDown(context, 0);
}

std::size_t HttpStream::BodyBytes(const StreamContext& context, Bytes bytes)
{
    const auto used = static_cast<std::size_t>(std::min<std::uint64_t>(message.remaining, bytes.size()));
    switch (message.bodyMode) {
    case BodyMode::Plain: search.Feed(context.search, bytes.first(used)); break;
    case BodyMode::Decoded: DecodeBody(context, bytes.first(used)); break;
    case BodyMode::Skipped: break;
    }
    CountDown(context, used);
    return used;
}

void HttpStream::DecodeBody(const StreamContext& context, Bytes bytes)
{
    const std::uint64_t seenBefore = message.codedSeen;
    message.codedSeen += bytes.size();
    // Whichever bound comes first: the body's, or the ratio to its coded bytes.
    const std::uint64_t ratioBound = std::min<std::uint64_t>(message.codedSeen, UINT64_MAX / DecodedBytesPerCodedByte / 2)
            * DecodedBytesPerCodedByte + DecodedBytesFree;
    const std::uint64_t bound = std::min<std::uint64_t>(context.decodedBytesPerBody, ratioBound);
    EngineDecoding& engine = *context.decoding;
    DecodingAllowance& connection = *context.connectionDecoding;
    const ContentDecoder::Output output = [&](Bytes decoded) {
        if (context.stop != nullptr && context.stop->load(std::memory_order_relaxed))
            return false;
        const std::uint64_t allowed = std::min({bound - std::min(bound, message.decodedSeen),
                                                engine.allowance.Left(engine.engineReserve),
                                                connection.Left(engine.connectionReserve)});
        const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(decoded.size(), allowed));
        search.Feed(context.search, decoded.first(taken));
        message.decodedSeen += taken;
        engine.allowance.Spend(taken);
        connection.Spend(taken);
        if (message.decodedSeen >= bound) {
            ++engine.cuts.atBodyBound;
            return false;
        }
        if (!DecodingAllowed(context)) {
            ++engine.cuts.forWantOfAllowance;
            return false;
        }
        return true;
    };
    const std::uint64_t workBefore = std::min(engine.allowance.Left(engine.engineReserve),
                                              connection.Left(engine.connectionReserve));
    std::uint64_t work = workBefore;
    const ContentDecoder::Status result = message.decoder->Decode(bytes, context.scratch, output, work);
    engine.allowance.Spend(workBefore - work);
    connection.Spend(workBefore - work);
    for (std::size_t at = 0; at < bytes.size() && seenBefore + at < message.codedHead.size(); ++at)
        message.codedHead[static_cast<std::size_t>(seenBefore + at)] = bytes[at];
    switch (result) {
    case ContentDecoder::Status::More: return;
    case ContentDecoder::Status::Failed:
        // Not coded as it claims: searched as it stands, from its start when
        // the decoder failed on its first bytes.
        DropDecoder();
        search.Break(context.search);
        if (seenBefore <= message.codedHead.size())
            search.Feed(context.search, std::span(message.codedHead).first(static_cast<std::size_t>(seenBefore)));
        search.Feed(context.search, bytes);
        message.bodyMode = BodyMode::Plain;
        return;
    case ContentDecoder::Status::OverWork:
        ++engine.cuts.forWantOfAllowance;
        [[fallthrough]];
    case ContentDecoder::Status::Done:
    case ContentDecoder::Status::Stopped:
        DropDecoder();
        message.bodyMode = BodyMode::Skipped;
        return;
    }
}

void HttpStream::CountDown(const StreamContext& context, std::uint64_t bytes)
{
    if (message.remaining != ToTheEnd)
        message.remaining -= bytes;
    if (message.remaining != 0)
        return;
    if (state == State::Body)
        EndBody(context);
    else
        state = State::ChunkDataEnd;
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
    message.remaining = *size;
    if (*size == 0)
        search.Break(context.search); // the body ends before its trailer fields
    state = *size == 0 ? State::Trailers : State::ChunkData;
}

void HttpStream::DropDecoder() { message.decoder.reset(); }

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
    // A stream that never began as HTTP or RTSP is something else; one
    // that did may find its framing again at a later start line.
    state = anyMessage ? State::Resync : State::Raw;
    SearchLine(context);
    line.Release(context.search.budget);
}

void HttpStream::Gap(const StreamContext& context, std::uint64_t size)
{
    const bool inBody = state == State::Body || state == State::ChunkData;
    if (inBody && message.remaining >= size) {
        if (message.bodyMode == BodyMode::Decoded) {
            DropDecoder(); // a coded stream cannot go on past lost bytes
            message.bodyMode = BodyMode::Skipped;
        }
        search.Break(context.search);
        CountDown(context, size);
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
    line.Release(budget);
    search.Release(budget);
    message = Message{};
    places.Release(budget);
    state = State::StartLine;
    anyMessage = false;
}
