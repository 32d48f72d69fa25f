#pragma once
// How the scan tools open the files they read, and what they say when a file
// cannot be read: "no file NAME" for a name that leads nowhere, "cannot read
// from file: NAME (a folder)" for a folder, FIFO or device (never waited
// on), and "NAME line N: ..." for a line over the limit or a read error.
#include <string>
#include <string_view>

#include "host/core/host_core.h"

namespace ph {

class LineReader;

// The file to read, null (told) when it cannot be opened.
FilePtr openToolInput(HostCore& core, const std::string& name);
// The same through a line reader; false (told) when it cannot be opened.
bool openToolLines(HostCore& core, LineReader& in, const std::string& name);
// Tells why the reader stopped before the end of its file.
void tellReadFailure(HostCore& core, const LineReader& in);

}  // namespace ph
