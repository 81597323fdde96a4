#include "WipedBytes.h"

#include <openssl/crypto.h>

#include <new>
#include <utility>

WipedBytes::WipedBytes(std::size_t bytes)
{
    if (bytes == 0)
        return;
    void* memory = OPENSSL_secure_zalloc(bytes);
    if (memory == nullptr)
        memory = OPENSSL_zalloc(bytes);
    if (memory == nullptr)
        throw std::bad_alloc();
    data = static_cast<std::uint8_t*>(memory);
    size = bytes;
}

WipedBytes::WipedBytes(WipedBytes&& other) noexcept
    : data(std::exchange(other.data, nullptr)), size(std::exchange(other.size, 0))
{
}

WipedBytes& WipedBytes::operator=(WipedBytes&& other) noexcept
{
    if (this != &other) {
        Release();
        data = std::exchange(other.data, nullptr);
        size = std::exchange(other.size, 0);
    }
    return *this;
}

WipedBytes::~WipedBytes()
{
    Release();
}

// OPENSSL_secure_clear_free wipes and frees either heap's memory.
void WipedBytes::Release()
{
    if (data != nullptr)
        OPENSSL_secure_clear_free(data, size);
    data = nullptr;
    size = 0;
}
