#pragma once

#include <string_view>

// Writes every byte to `descriptor`, going on after partial writes and
// interrupted calls: a write cut short by a full disk returns the bytes it
// managed, and only the next one reports the failure. 0 on success, else the
// errno of the write that failed.
int WriteAll(int descriptor, std::string_view bytes);
