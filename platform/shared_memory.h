#pragma once
// A named shared memory block (the counterpart of a named file mapping): a
// file of the runtime folder, as shm_open keeps it, opened and checked by
// openObjectFile (no link followed, nothing but a regular file of this
// user's open to nobody else is used) and mapped. While it is open it marks
// the file as in use; the last process to close it removes the name.
#include <cstddef>
#include <memory>
#include <string>

namespace plat {

class SharedMemory {
 public:
  // The largest block that is mapped: one of this user's that is larger
  // is made again, at the size asked for.
  static constexpr std::size_t kMaxSize = std::size_t(256) << 20;

  // Opens the block of that name, creating it with `size` bytes when absent
  // and growing it when it is smaller; maps `size` bytes. Returns null when
  // the system refuses or the block is refused.
  static std::unique_ptr<SharedMemory> open(const std::string& name, std::size_t size);
  // Maps the whole block of that name at the size its maker gave it; one
  // that is absent or empty is made (or grown) with `sizeWhenMade` bytes
  // (none when 0).
  static std::unique_ptr<SharedMemory> openWhole(const std::string& name, std::size_t sizeWhenMade);

  // What a read of a block by name found: its size at the moment of the
  // read (0 when it is absent or refused) and the bytes read.
  struct Read {
    std::size_t size = 0;
    std::size_t got = 0;
  };
  // Reads up to `count` bytes from `offset` of the block of that name as it
  // is now, without mapping it, so a block cut short by its maker is read
  // only as far as it reaches (a mapped view would fault past its end).
  static Read read(const std::string& name, std::size_t offset, void* into, std::size_t count);

  // Removes the name from the system (mappings stay valid).
  static void remove(const std::string& name);
  // The file that holds the block of that name.
  static std::string fileOf(const std::string& name);
  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  unsigned char* data() const { return data_; }
  // The number of bytes actually mapped: never write past it.
  std::size_t size() const { return size_; }

 private:
  SharedMemory(unsigned char* d, std::size_t n, int fd, std::string file)
      : data_(d), size_(n), fd_(fd), file_(std::move(file)) {}
  static std::unique_ptr<SharedMemory> map(const std::string& name, std::size_t size, bool whole);
  unsigned char* data_;
  std::size_t size_;
  int fd_;            // held: the mark of a user
  std::string file_;  // the file of the block
};

}  // namespace plat
