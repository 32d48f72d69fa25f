#pragma once
// Names of objects shared between processes (events, mappings, lock files).
// They live in one namespace for every user of the machine (/dev/shm), so
// each user's objects carry the user's id in their name, and an object of
// that name that another user made, or that others may open, is refused.
#include <sys/stat.h>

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

}  // namespace plat
