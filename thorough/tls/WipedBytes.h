#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Bytes of a secret (a key log secret, a key, an IV, a MAC key): a fixed
// size chosen at construction, never grown, so no copy is left behind by a
// reallocation; never copied, only moved; wiped (OPENSSL_cleanse) when
// released. They come from OpenSSL's secure heap when the program has set
// one up (CRYPTO_secure_malloc_init: locked, and left out of core files),
// from the ordinary heap otherwise or when it is full. Nothing here writes
// them anywhere.
class WipedBytes {
public:
    WipedBytes() = default;
    explicit WipedBytes(std::size_t size);
    WipedBytes(const WipedBytes&) = delete;
    WipedBytes& operator=(const WipedBytes&) = delete;
    WipedBytes(WipedBytes&& other) noexcept;
    WipedBytes& operator=(WipedBytes&& other) noexcept;
    ~WipedBytes();

    std::size_t Size() const { return size; }
    bool Empty() const { return size == 0; }
    std::span<std::uint8_t> Bytes() { return {data, size}; }
    std::span<const std::uint8_t> Bytes() const { return {data, size}; }

private:
    void Release();

    std::uint8_t* data = nullptr;
    std::size_t size = 0;
};
