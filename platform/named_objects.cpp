#include "named_objects.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace plat {

std::string posixObjectName(const std::string& name) {
  const char* ns = std::getenv("PRISM_NAMESPACE");
  std::string body = (ns ? std::string(ns) : std::string()) + "u" + std::to_string(geteuid()) + "." + name;
  for (char& c : body)
    if (c == '/' || c == '\\') c = '_';
  // NAME_MAX for a semaphore is 251 after the "sem." prefix.
  if (body.size() > 240) body.resize(240);
  return "/" + body;
}

std::string runtimeDir() {
  // Beside the named semaphores and shared memory: one namespace for all
  // named objects, whatever the environment of each process says.
  struct stat st {};
  if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode)) return "/dev/shm";
  return "/tmp";
}

std::string untrustedObjectProblem(const struct stat& st, const std::string& object) {
  if (st.st_uid != geteuid())
    return object + " belongs to user " + std::to_string(st.st_uid) + ", not to this user (" +
           std::to_string(geteuid()) + "): it is not used";
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
    return object + " is open to other users (mode " + mode + "): it is not used";
  }
  return "";
}

void reportRefusedObject(const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); }

}  // namespace plat
