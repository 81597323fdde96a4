#pragma once

#include <string>
#include <string_view>
#include <vector>

// How a found address is handed to another program: a shell command, a
// player, the recorder or a playlist. The list keeps an address's raw bytes;
// everything here works on those bytes and never trusts them: an address came
// from the traffic and may hold quotes, `$( )`, CR LF, a leading '-' or GBK.

// The address as another program must receive it: its scheme (before the
// first ':') in lower case, the only case ffmpeg and players know; bytes >=
// 0x80, control bytes, spaces and the bytes that some common shell reads
// inside single quotes (' \ ! `) as %XX (upper-case hex), every other byte
// as it is. GBK paths stay GBK bytes, so the server receives the bytes that
// travelled; a '%' already there is left alone, as it travelled too.
std::string EncodedAddress(std::string_view address);

// The scheme before the first ':', in lower case; empty when there is none.
std::string SchemeOf(std::string_view address);

// `address` with its scheme (everything before the first ':') replaced.
std::string WithScheme(std::string_view address, std::string_view scheme);

// The address handed to a player: encoded, and `mmst:` as `mms:`, for which
// players register (none registers `mmst`).
std::string PlayerAddress(std::string_view address);

// The addresses ffmpeg is given to record `address`, in the order tried:
// ffmpeg has no `mms:`, which is a rollover address, so `mms:` becomes
// `mmsh:` and then `mmst:`. Each encoded.
std::vector<std::string> RecordingSources(std::string_view address);

// A name for the recording of `address`, made from its last path segment:
// the extension replaced by ".mkv" (Matroska takes any codec), every byte
// that is not an ASCII letter, digit, '.', '-' or '_' as '_', no leading '.'
// or '-', at most MaxStemLength bytes before the extension, and "film" when
// nothing is left. `number` above 1 is added as "-2", "-3", … to find a name
// that is not taken yet.
constexpr std::size_t MaxStemLength = 80;
std::string RecordingFileName(std::string_view address, int number = 1);

// ffmpeg's arguments (without the program name) to copy `source` without
// re-encoding into `output`, never replacing an existing file (-n). The output
// follows "--", after which ffmpeg takes no option, so not even a name that
// begins with '-' could be read as one.
std::vector<std::string> CommandArguments(std::string_view source, std::string_view output);

// The recorder's arguments: as CommandArguments, without reading standard
// input, with only errors on standard error, and progress reports as
// key=value lines on standard output. `output` is an absolute path, handed as
// a "file:" URL so that no ':' in a folder's name selects another protocol.
std::vector<std::string> RecorderArguments(std::string_view source, std::string_view output);

// `argument` in single quotes, each ' inside as '\'', so that a POSIX shell
// reads back exactly these bytes and expands nothing. Other shells read more
// inside single quotes (fish \' and \\, tcsh '!'): only an argument without
// those bytes reads back the same in them.
std::string ShellQuoted(std::string_view argument);

// One line, of printable ASCII only, that sh, bash, zsh, fish and tcsh,
// given it or pasted into, run as ffmpeg recording `address` into a file
// named after it in the current folder, and that runs nothing else: every
// argument quoted, the program name too, and none holds a byte that one of
// them reads inside single quotes, as the address is encoded and the rest
// are fixed words and a safe file name.
std::string DownloadCommand(std::string_view address);

// An M3U playlist: M3uHeader, then each address's M3uLine.
constexpr std::string_view M3uHeader = "#EXTM3U\n";
// The address encoded, as a player takes it, with an LF line end.
std::string M3uLine(std::string_view address);
std::string PlaylistText(const std::vector<std::string>& addresses);
