#pragma once
// Qt's own notes (warnings, the platform's remarks) go to standard error as
// Qt would write them, but through the program's queue (standard_streams.h):
// a standard error nobody reads never holds up the thread that raised them.
// Each program with a Qt application calls it first thing in main().
namespace plat {

void queueQtNotes();

}  // namespace plat
