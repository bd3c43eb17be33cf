#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/strip_warp.h"
#include "imaging/rgba_image.h"

// The byte protocol between the process pool and its workers over a stream
// socket. Every message is a fixed header followed by raw bytes: pixels row by
// row as the raster holds them, texts as their UTF-8 bytes. Both ends are the
// same executable, so the layout is the machine's own.
namespace orvelin::wire {

enum class Kind : std::uint32_t { task = 1, shutdown = 2, gore = 3, failure = 4 };

// A failure keeps its kind across the connection where it is one that the
// strip warp throws; every other failure arrives as a std::runtime_error.
enum class FailureKind : std::uint32_t { runtime_error = 0, invalid_argument = 1, length_error = 2 };

struct Header {
  std::uint32_t magic = 0;
  Kind kind = Kind::shutdown;
  std::uint32_t width = 0;   // task, gore: pixels
  std::uint32_t height = 0;  // task, gore: rows; failure: FailureKind
  std::uint64_t length = 0;  // task: bytes of the mode text; failure: bytes of the text
};

// The peer has closed its end or died (end of stream, reset, broken pipe).
class ConnectionClosed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The stream holds something that is not a message of this protocol.
class ProtocolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Sends one task: the parameters of `parameters` (its image_segment is not
// used) and the strip of columns [x_begin, x_end) of every row of `source`,
// read straight from the source's rows.
void send_task(int fd, const RgbaImage& source, int x_begin, int x_end, const WarpTask& parameters);
void send_shutdown(int fd);
void send_gore(int fd, const RgbaImage& gore);
void send_failure(int fd, FailureKind kind, std::string_view text);

// Reads the next header; returns false when the peer closed the stream
// cleanly before a new message began.
bool receive_header(int fd, Header& header);
// The rest of a task message: the task with its strip.
WarpTask receive_task(int fd, const Header& header);
// The rest of a gore message, read straight into the gore's pixels.
RgbaImage receive_gore(int fd, const Header& header);
// The rest of a failure message: its text.
std::string receive_failure_text(int fd, const Header& header);

// Throws the failure a worker reported, as an exception of its kind.
[[noreturn]] void throw_failure(FailureKind kind, const std::string& text);
// The kind under which `error` travels.
FailureKind failure_kind_of(const std::exception& error);

}  // namespace orvelin::wire
