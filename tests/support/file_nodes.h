#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace orvelin::testing {

// Entries of the file system that are no regular file, for the tests that a
// save leaves them alone and a read refuses them.

inline void make_fifo(const std::filesystem::path& path) {
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
}

inline void make_socket(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.native().size(), sizeof address.sun_path) << path;
  std::strcpy(address.sun_path, path.c_str());
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
  ::close(fd);
}

inline void make_folder(const std::filesystem::path& path) { std::filesystem::create_directory(path); }

// One kind of entry that a save must leave alone and a read must refuse.
// `make` creates it at `path`; one reached through links makes its end as
// "<path>.end" beside it.
struct NotRegular {
  const char* kind;
  void (*make)(const std::filesystem::path& path);
  bool folder;  // a folder is refused as one ("Is a directory")
  bool linked;
};

inline std::filesystem::path end_of(const std::filesystem::path& path) { return path.string() + ".end"; }

inline const NotRegular kNotRegular[] = {
    {"FIFO", make_fifo, false, false},
    {"socket", make_socket, false, false},
    {"folder", make_folder, true, false},
    {"link to a FIFO",
     [](const std::filesystem::path& path) {
       make_fifo(end_of(path));
       std::filesystem::create_symlink(end_of(path).filename(), path);
     },
     false, true},
    {"link to a link to a folder",
     [](const std::filesystem::path& path) {
       make_folder(end_of(path));
       std::filesystem::create_symlink(end_of(path).filename(), path.string() + ".middle");
       std::filesystem::create_symlink(path.filename().string() + ".middle", path);
     },
     true, true},
};

// The same and a device, for reads. Saves are tried on no device: one that
// went wrong as root would replace it.
inline const std::vector<NotRegular> kNotRegularToRead = [] {
  std::vector<NotRegular> kinds(std::begin(kNotRegular), std::end(kNotRegular));
  kinds.push_back(
      {"link to /dev/null",
       [](const std::filesystem::path& path) { std::filesystem::create_symlink("/dev/null", path); }, false,
       true});
  return kinds;
}();

// What `path` is, down to the end of its links: the kind of each entry, a
// device's numbers, a folder's entries and a file's content, so that two
// descriptions differ when anything on the way was replaced or written.
inline std::string describe_entry(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "nothing";
  if (S_ISLNK(st.st_mode)) {
    const std::filesystem::path to = std::filesystem::read_symlink(path);
    return "link to " + to.string() + ", " + describe_entry(to.is_absolute() ? to : path.parent_path() / to);
  }
  if (S_ISFIFO(st.st_mode)) return "FIFO";
  if (S_ISSOCK(st.st_mode)) return "socket";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
    return std::string(S_ISCHR(st.st_mode) ? "character" : "block") + " device " +
           std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
  if (S_ISDIR(st.st_mode)) {
    std::string names;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
      names += ' ';
      names += entry.path().filename().string();
    }
    return "folder with" + (names.empty() ? std::string(" nothing") : names);
  }
  std::ifstream in(path, std::ios::binary);
  return "file holding \"" + std::string(std::istreambuf_iterator<char>(in), {}) + "\"";
}

// The names in `folder`, to show that no temporary file was left.
inline std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

}  // namespace orvelin::testing
