#include "ContentDecoder.h"

#include "HttpText.h"

#define ZSTD_STATIC_LINKING_ONLY // ZSTD_createDCtx_advanced, to count zstd's memory
#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace HttpText;

namespace {

// Allocations of the decoding libraries, counted in the budget. Their free
// functions are not told the size, so it travels in front of each block.
constexpr std::size_t BlockHeader = alignof(std::max_align_t);

void* BudgetedAllocate(void* opaque, std::size_t size)
{
    auto& budget = *static_cast<MemoryBudget*>(opaque);
    if (size > SIZE_MAX - BlockHeader || !budget.Take(size + BlockHeader))
        return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(size + BlockHeader));
    if (block == nullptr) {
        budget.Give(size + BlockHeader);
        return nullptr;
    }
    std::memcpy(block, &size, sizeof size);
    return block + BlockHeader;
}

void BudgetedFree(void* opaque, void* address)
{
    if (address == nullptr)
        return;
    auto* block = static_cast<unsigned char*>(address) - BlockHeader;
    std::size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    static_cast<MemoryBudget*>(opaque)->Give(size + BlockHeader);
    std::free(block);
}

voidpf ZlibAllocate(voidpf opaque, uInt items, uInt size)
{
    const std::size_t bytes = std::size_t{items} * size; // both below 2^32: no overflow in 64 bits
    return BudgetedAllocate(opaque, bytes);
}

void ZlibFree(voidpf opaque, voidpf address) { BudgetedFree(opaque, address); }

// gzip members may follow one another (RFC 1952, 2.2); deflate is a zlib
// stream (RFC 1950) or, from servers that misread the name, raw deflate
// (RFC 1951), told apart by the zlib header's check bits.
class ZlibDecoder : public ContentDecoder {
public:
    ZlibDecoder(MemoryBudget& budget, bool isGzip) : gzip(isGzip)
    {
        stream.zalloc = ZlibAllocate;
        stream.zfree = ZlibFree;
        stream.opaque = &budget;
    }
    ~ZlibDecoder() override
    {
        if (initialised)
            inflateEnd(&stream);
    }

    // Inflate writes straight into the output, its window along with it.
    Status Decode(std::span<const std::uint8_t> input, std::span<std::uint8_t> scratch, const Output& output,
                  std::uint64_t&) override
    {
        if (!initialised) {
            while (prefixLength < prefix.size() && !input.empty()) {
                prefix[prefixLength++] = input.front();
                input = input.subspan(1);
            }
            if (prefixLength < prefix.size())
                return Status::More;
            if (!Initialise())
                return Status::Failed;
            const Status status = Inflate(prefix, scratch, output);
            if (status != Status::More)
                return status;
        }
        return Inflate(input, scratch, output);
    }

private:
    bool Initialise()
    {
        const unsigned header = unsigned{prefix[0]} << 8 | prefix[1];
        const bool zlibHeader = (prefix[0] & 0x0F) == Z_DEFLATED && (prefix[0] >> 4) <= 7 && header % 31 == 0;
        const int windowBits = gzip ? 16 + MAX_WBITS : zlibHeader ? MAX_WBITS : -MAX_WBITS;
        initialised = inflateInit2(&stream, windowBits) == Z_OK;
        return initialised;
    }

    Status Inflate(std::span<const std::uint8_t> input, std::span<std::uint8_t> scratch, const Output& output)
    {
        while (!input.empty()) {
            const auto piece = input.first(std::min<std::size_t>(input.size(), 1u << 30));
            input = input.subspan(piece.size());
            const Status status = InflatePiece(piece, scratch, output);
            if (status != Status::More)
                return status;
        }
        return Status::More;
    }

    Status InflatePiece(std::span<const std::uint8_t> input, std::span<std::uint8_t> scratch, const Output& output)
    {
        stream.next_in = const_cast<Bytef*>(input.data());
        stream.avail_in = static_cast<uInt>(input.size());
        for (;;) {
            if (ended) {
                if (!gzip || stream.avail_in == 0)
                    return Status::Done;
                inflateReset(&stream);
                ended = false;
            }
            stream.next_out = scratch.data();
            stream.avail_out = static_cast<uInt>(scratch.size());
            const int result = inflate(&stream, Z_NO_FLUSH);
            const std::size_t produced = scratch.size() - stream.avail_out;
            if (produced != 0 && !output(scratch.first(produced)))
                return Status::Stopped;
            if (result == Z_STREAM_END)
                ended = true;
            else if (result == Z_BUF_ERROR || (result == Z_OK && stream.avail_in == 0 && stream.avail_out != 0))
                return Status::More;
            else if (result != Z_OK)
                return Status::Failed;
        }
    }

    z_stream stream{};
    std::array<std::uint8_t, 2> prefix{};
    std::size_t prefixLength = 0;
    bool gzip;
    bool initialised = false;
    bool ended = false;
};

// Brotli fills its ring buffer (up to the 16 MiB window) before it hands
// anything out, so a tiny body may cost that much work for a few bytes of
// output: the buffers it allocates while decoding are taken from the work
// the call allows, and refused beyond it.
struct BrotliMemory {
    MemoryBudget& budget;
    std::uint64_t* work = nullptr; // during Decode
    bool refused = false;
};

void* BrotliAllocate(void* opaque, std::size_t size)
{
    auto& memory = *static_cast<BrotliMemory*>(opaque);
    if (memory.work != nullptr) {
        if (size > *memory.work) {
            memory.refused = true;
            return nullptr;
        }
        *memory.work -= size;
    }
    return BudgetedAllocate(&memory.budget, size);
}

void BrotliFree(void* opaque, void* address) { BudgetedFree(&static_cast<BrotliMemory*>(opaque)->budget, address); }

class BrotliDecoder : public ContentDecoder {
public:
    explicit BrotliDecoder(MemoryBudget& budget)
        : memory{budget}, state(BrotliDecoderCreateInstance(BrotliAllocate, BrotliFree, &memory))
    {
    }
    ~BrotliDecoder() override
    {
        if (state != nullptr)
            BrotliDecoderDestroyInstance(state);
    }
    bool Ready() const { return state != nullptr; }

    Status Decode(std::span<const std::uint8_t> input, std::span<std::uint8_t> scratch, const Output& output,
                  std::uint64_t& work) override
    {
        memory.work = &work;
        const Status status = Run(input, scratch, output);
        memory.work = nullptr;
        return memory.refused ? Status::OverWork : status;
    }

private:
    Status Run(std::span<const std::uint8_t> input, std::span<std::uint8_t> scratch, const Output& output)
    {
        std::size_t availableIn = input.size();
        const std::uint8_t* nextIn = input.data();
        for (;;) {
            std::size_t availableOut = scratch.size();
            std::uint8_t* nextOut = scratch.data();
            const BrotliDecoderResult result =
                BrotliDecoderDecompressStream(state, &availableIn, &nextIn, &availableOut, &nextOut, nullptr);
            const std::size_t produced = scratch.size() - availableOut;
            if (produced != 0 && !output(scratch.first(produced)))
                return Status::Stopped;
            switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS: return Status::Done;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT: return Status::More;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: break;
            default: return Status::Failed;
            }
        }
    }

    BrotliMemory memory;
    BrotliDecoderState* state;
};

// Frames that need a window above 8 MiB fail rather than take the memory.
constexpr int ZstdWindowLogMax = 23;

class ZstdDecoder : public ContentDecoder {
public:
    explicit ZstdDecoder(MemoryBudget& budget)
        : context(ZSTD_createDCtx_advanced(ZSTD_customMem{BudgetedAllocate, BudgetedFree, &budget}))
    {
        if (context != nullptr && ZSTD_isError(ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, ZstdWindowLogMax))) {
            ZSTD_freeDCtx(context);
            context = nullptr;
        }
    }
    ~ZstdDecoder() override
    {
        if (context != nullptr)
            ZSTD_freeDCtx(context);
    }
    bool Ready() const { return context != nullptr; }

    // zstd hands out each block (at most 128 KiB) as it decodes it.
    Status Decode(std::span<const std::uint8_t> input, std::span<std::uint8_t> scratch, const Output& output,
                  std::uint64_t&) override
    {
        ZSTD_inBuffer in{input.data(), input.size(), 0};
        for (;;) {
            ZSTD_outBuffer out{scratch.data(), scratch.size(), 0};
            const std::size_t result = ZSTD_decompressStream(context, &out, &in);
            if (ZSTD_isError(result))
                return Status::Failed;
            if (out.pos != 0 && !output(scratch.first(out.pos)))
                return Status::Stopped;
            // A frame ended with nothing after it in this piece; the next
            // piece may begin another frame.
            if (in.pos == in.size && out.pos < out.size)
                return Status::More;
        }
    }

private:
    ZSTD_DCtx* context;
};

// The decoder object itself is counted too, beside its library's state.
template <typename Decoder>
class Counted final : public Decoder {
public:
    template <typename... Arguments>
    explicit Counted(MemoryBudget& counter, Arguments... arguments) : Decoder(counter, arguments...), budget(counter)
    {
    }
    ~Counted() override { budget.Give(sizeof(Counted)); }

private:
    MemoryBudget& budget;
};

template <typename Decoder, typename... Arguments>
std::unique_ptr<ContentDecoder> MakeCounted(MemoryBudget& budget, Arguments... arguments)
{
    if (!budget.Take(sizeof(Counted<Decoder>)))
        return nullptr;
    return std::make_unique<Counted<Decoder>>(budget, arguments...);
}

} // namespace

ContentCoding CodingNamed(std::string_view value)
{
    const std::string_view name = Trimmed(value);
    if (name.empty() || SameFolded(name, "identity"))
        return ContentCoding::Identity;
    if (SameFolded(name, "gzip") || SameFolded(name, "x-gzip"))
        return ContentCoding::Gzip;
    if (SameFolded(name, "deflate"))
        return ContentCoding::Deflate;
    if (SameFolded(name, "br"))
        return ContentCoding::Brotli;
    if (SameFolded(name, "zstd"))
        return ContentCoding::Zstd;
    return ContentCoding::Unknown;
}

std::unique_ptr<ContentDecoder> ContentDecoder::Make(ContentCoding coding, MemoryBudget& budget)
{
    switch (coding) {
    case ContentCoding::Gzip: return MakeCounted<ZlibDecoder>(budget, true);
    case ContentCoding::Deflate: return MakeCounted<ZlibDecoder>(budget, false);
    case ContentCoding::Brotli: {
        auto decoder = MakeCounted<BrotliDecoder>(budget);
        if (decoder && !static_cast<BrotliDecoder&>(*decoder).Ready())
            decoder.reset();
        return decoder;
    }
    case ContentCoding::Zstd: {
        auto decoder = MakeCounted<ZstdDecoder>(budget);
        if (decoder && !static_cast<ZstdDecoder&>(*decoder).Ready())
            decoder.reset();
        return decoder;
    }
    default: return nullptr;
    }
}
