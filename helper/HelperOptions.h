#pragma once

#include "ThoroughOptions.h"

#include <span>
#include <string>
#include <variant>
#include <vector>

// The bounds of the thorough rule in the capture helper, which runs beside a
// desktop for hours: an eighth of the scanner's memory and a sixteenth of
// its connections, room still for a browser's worth of open connections.
ThoroughLimits DesktopThoroughLimits();

// The helper's arguments (after its name) for `options`: none when they are
// not enabled, else every option of ThoroughOptionTable() that `options`
// holds, "--thorough" first and each value in the "--name=VALUE" form
// (CaptureProtocol.h).
std::vector<std::string> HelperArgumentsOf(const ThoroughOptions& options);

// The rule the helper's arguments ask for, checked strictly: nothing, or
// "--thorough" first and then only thorough options in the "--name=VALUE"
// form, each valid as the scanner checks it; limits not given are
// DesktopThoroughLimits(). The reason when anything else is given.
std::variant<ThoroughOptions, std::string> HelperOptionsOf(std::span<const char* const> arguments);
