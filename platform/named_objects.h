#pragma once
// Names of objects shared between processes (events, mappings, lock files).
// They live in one namespace for every user of the machine (/dev/shm), so
// each user's objects carry the user's id in their name, and an object of
// that name that another user made, or that others may open, is refused.
#include <sys/stat.h>

#include <cstddef>
#include <string>

namespace plat {

// "/" followed by the environment's PRISM_NAMESPACE (empty when unset; tests
// use it to keep their objects apart from a running system), "u", the
// user's id, "." and the name, with "/" and "\" replaced by "_", so a host
// and a slicer of one user given the same name meet on the same object.
std::string posixObjectName(const std::string& name);

// Folder for lock files: /dev/shm (else /tmp).
std::string runtimeDir();

// "" when an object with this status belongs to this user and is open to
// nobody else; otherwise the message that refuses it, naming `object`.
std::string untrustedObjectProblem(const struct stat& st, const std::string& object);
// Tells a refused object on standard error (the programs log that stream).
void reportRefusedObject(const std::string& message);

// How the file of a named object is opened.
struct ObjectRule {
  bool create = true;        // made when absent
  bool write = true;         // opened for reading and writing, else only for reading
  std::string content;       // a new one's first bytes
  std::size_t newSize = 0;   // a new one's size (zero bytes after the content)
  // The sizes an existing one may have: one of this user outside them is
  // removed and made again (said in one line); with create false it is
  // refused instead.
  std::size_t minSize = 0, maxSize = std::size_t(-1);
  // The descriptor holds a shared lock on the file for as long as it is
  // open: the mark of a user (let go through releaseObjectFile).
  bool hold = false;
};

// Opens the file `path` of a named object (`what` names it in messages)
// without following a link and without opening anything else first: the
// name is taken with O_PATH, its type (a regular file), owner (this user),
// mode (open to nobody else) and size are checked on that descriptor, and
// only then is that same file opened for use. A new one appears whole
// (made through NewFile, then linked). Returns the descriptor (close-on-exec)
// and the size; -1 with errno ENOENT when absent (create false), EACCES
// when refused (told with one line on standard error), or the system's.
int openObjectFile(const std::string& path, const std::string& what, const ObjectRule& rule, std::size_t& size);

// Closes a descriptor opened with `hold`. The last holder removes the name,
// so the objects of a program that has ended, and of all that used them,
// are gone; while another holder (a peer that uses the object) still has
// it, it stays. An opener that meets it while it goes makes it again.
void releaseObjectFile(int fd, const std::string& path);

}  // namespace plat
