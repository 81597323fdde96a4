#pragma once

#include <cstdint>
#include <string_view>

// What ffmpeg's "-progress" output says of a running recording. ffmpeg writes
// blocks of key=value lines, each block ending with "progress=continue" or
// "progress=end"; a value it cannot tell yet reads "N/A" and changes nothing.
struct RecordingProgress {
    std::int64_t bytes = 0;        // total_size
    std::int64_t microseconds = 0; // out_time_us
    bool ended = false;            // progress=end

    // Takes one line, with or without its line end; others are ignored.
    void Take(std::string_view line);
};
