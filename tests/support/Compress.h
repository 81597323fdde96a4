#pragma once

// Bodies in every content coding the thorough scan decodes, made with the
// same libraries at test time.

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

enum class Coding { Gzip, Zlib, RawDeflate, Brotli, Zstd };

// `repeat` copies of `text` and then `tail`, compressed as one stream without
// holding them all (brotli aside), so that a body may decode to far more than
// memory holds.
inline std::string Compressed(Coding coding, std::string_view text, std::size_t repeat = 1, std::string_view tail = {})
{
    std::string out;
    if (coding == Coding::Brotli) {
        std::string whole;
        for (std::size_t i = 0; i < repeat; ++i)
            whole.append(text);
        whole.append(tail);
        std::size_t size = BrotliEncoderMaxCompressedSize(whole.size());
        out.resize(size);
        if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, whole.size(),
                                   reinterpret_cast<const std::uint8_t*>(whole.data()), &size,
                                   reinterpret_cast<std::uint8_t*>(out.data())))
            throw std::runtime_error("brotli");
        out.resize(size);
        return out;
    }
    if (coding == Coding::Zstd) {
        ZSTD_CCtx* context = ZSTD_createCCtx();
        char buffer[1 << 16];
        for (std::size_t i = 0; i <= repeat; ++i) {
            const bool last = i == repeat;
            const std::string_view input = last ? tail : text;
            ZSTD_inBuffer in{input.data(), input.size(), 0};
            for (;;) {
                ZSTD_outBuffer piece{buffer, sizeof buffer, 0};
                const std::size_t left = ZSTD_compressStream2(context, &piece, &in, last ? ZSTD_e_end : ZSTD_e_continue);
                if (ZSTD_isError(left))
                    throw std::runtime_error("zstd");
                out.append(buffer, piece.pos);
                if (last ? left == 0 : in.pos == in.size)
                    break;
            }
        }
        ZSTD_freeCCtx(context);
        return out;
    }
    z_stream stream{};
    const int windowBits = coding == Coding::Gzip ? 16 + MAX_WBITS : coding == Coding::Zlib ? MAX_WBITS : -MAX_WBITS;
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    char buffer[1 << 16];
    for (std::size_t i = 0; i <= repeat; ++i) {
        const bool last = i == repeat;
        const std::string_view input = last ? tail : text;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        stream.avail_in = static_cast<uInt>(input.size());
        int result = Z_OK;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            result = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(buffer, sizeof buffer - stream.avail_out);
        } while (stream.avail_out == 0 || (last && result != Z_STREAM_END));
    }
    deflateEnd(&stream);
    return out;
}
