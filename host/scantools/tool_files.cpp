/*
 * Opens the scan tools' input files, plainly or through a line reader, and writes each failure to
 * the memo, telling a missing name apart from one that exists but failed.
 */
#include "host/scantools/tool_files.h"

#include "host/core/paths.h"
#include "host/mesh/mesh_text.h"

namespace ph {

namespace {

void tellOpenFailure(HostCore& core, const std::string& name, const std::string& why) {
  // An existing name that failed gets the opener's reason in brackets.
  if (!fileExists(name)) core.memoPrintf("no file %s", name);
  else core.memoPrintf("cannot read from file: %s (%s)", name, why);
}

}  // namespace

FilePtr openToolInput(HostCore& core, const std::string& name) {
  std::string why;
  FilePtr f = openRegularFile(name, why);
  if (!f) tellOpenFailure(core, name, why);
  return f;
}

bool openToolLines(HostCore& core, LineReader& in, const std::string& name) {
  if (in.open(name)) return true;
  tellOpenFailure(core, name, in.why());
  return false;
}

void tellReadFailure(HostCore& core, const LineReader& in) {
  core.memoPrintf("%s line %lld: %s", in.name(), in.lineNumber(), std::string(in.failure()));
}

}  // namespace ph
