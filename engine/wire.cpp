/*
 * Moves tasks, gores, failures and shutdowns over a stream socket by sending structs and pixels as
 * they lie in memory. Senders gather a header and its body into one vector list for send_all, and
 * receivers pull exact byte counts through receive_exact. No mark ends a message, so a reader
 * calls receive_header first and then the body reader for that kind with the same header; a body
 * left unread would be taken for the next header. Failure kinds cross the connection through one
 * table used in both directions.
 */
#include "engine/wire.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>
#include <system_error>
#include <vector>

namespace orvelin::wire {
namespace {

// Leads every header; receive_header refuses a message without it, which catches a stream read
// from the wrong position.
constexpr std::uint32_t kMagic = 0x4f52564e;  // "ORVN"
// Texts longer than this mean a corrupted stream, not a real mode or failure.
constexpr std::uint64_t kMaxTextBytes = std::uint64_t{1} << 30;

// The gore parameters of a task, as one block of plain values.
struct Parameters {
  // Nine doubles followed by two 32-bit values leave no padding between fields. The block is sent
  // as raw memory, so any change of order or type changes the protocol.
  double strength, bias, p1, p2, flat_center, slope_width, frequency, f_top, f_bottom;
  std::int32_t min_row_width;
  std::uint32_t invert;
};

// errno is copied first because building the message string may overwrite it. A vanished peer gets
// its own exception type so that callers can treat it as an ending rather than an error.
[[noreturn]] void throw_io_error(const char* what) {
  const int err = errno;
  if (err == EPIPE || err == ECONNRESET) throw ConnectionClosed(std::string(what) + ": connection closed");
  throw std::system_error(err, std::generic_category(), what);
}

// Sends every byte of the vectors, resuming after partial sends. MSG_NOSIGNAL:
// a dead peer must give EPIPE here, never SIGPIPE to the whole process.
void send_all(int fd, std::vector<iovec>& iov) {
  std::size_t first = 0;
  while (first < iov.size()) {
    msghdr msg{};
    msg.msg_iov = iov.data() + first;
    // One sendmsg call takes at most IOV_MAX vectors, and a task has one per row, so a tall strip
    // goes out in several rounds.
    msg.msg_iovlen = std::min<std::size_t>(iov.size() - first, IOV_MAX);
    const ssize_t sent = sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      throw_io_error("send");
    }
    // Skips the vectors sent in full, then trims the one cut short. With vectors of 24 and 80
    // bytes and 100 sent, 76 remain after the first, so the second advances by 76 and keeps 4. The
    // caller's list is modified.
    auto left = static_cast<std::size_t>(sent);
    while (first < iov.size() && left >= iov[first].iov_len) left -= iov[first++].iov_len;
    if (left > 0) {
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
      iov[first].iov_len -= left;
    }
  }
}

// Empty parts are dropped, so a gore without pixels or a failure without text is a header alone.
// The const_cast only satisfies iovec; sendmsg reads the data.
void send_parts(int fd, std::initializer_list<std::pair<const void*, std::size_t>> parts) {
  std::vector<iovec> iov;
  for (const auto& [data, size] : parts)
    if (size > 0) iov.push_back({const_cast<void*>(data), size});
  send_all(fd, iov);
}

// Reads exactly `size` bytes; `at_boundary` allows a clean end of stream
// before the first byte, reported as false.
bool receive_exact(int fd, void* data, std::size_t size, bool at_boundary = false) {
  auto* out = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
    // Even with MSG_WAITALL a signal can cut the read short, hence the loop. A size of 0 never
    // touches the socket and succeeds.
    const ssize_t got = recv(fd, out + done, size - done, MSG_WAITALL);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw_io_error("receive");
    }
    if (got == 0) {
      if (at_boundary && done == 0) return false;
      throw ConnectionClosed("receive: connection closed in the middle of a message");
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// Runs before any raster is allocated. The INT_MAX limit keeps the later casts to int exact and
// the 64-bit product from overflowing; the division by 8 leaves room for 4 bytes per pixel. Zero
// sizes pass.
void check_size(std::uint32_t width, std::uint32_t height) {
  if (width > static_cast<std::uint32_t>(INT_MAX) || height > static_cast<std::uint32_t>(INT_MAX) ||
      std::uint64_t{width} * height > std::numeric_limits<std::size_t>::max() / 8)
    throw ProtocolError("image size out of range in message");
}

std::string receive_text(int fd, std::uint64_t length) {
  // Checked before the allocation, so a corrupted length cannot request a huge string.
  if (length > kMaxTextBytes) throw ProtocolError("text length out of range in message");
  std::string text(static_cast<std::size_t>(length), '\0');
  receive_exact(fd, text.data(), text.size());
  return text;
}

}  // namespace

// Needs x_begin <= x_end, since the difference travels unsigned. The vectors point at the local
// header and values and into source, all of which must stay unchanged until send_all returns.
void send_task(int fd, const RgbaImage& source, int x_begin, int x_end, const WarpTask& parameters) {
  const int strip_width = x_end - x_begin;
  const Header header{kMagic, Kind::task, static_cast<std::uint32_t>(strip_width),
                      static_cast<std::uint32_t>(source.height), parameters.mode.size()};
  const Parameters values{parameters.strength,
                          parameters.bias,
                          parameters.p1,
                          parameters.p2,
                          parameters.flat_center,
                          parameters.slope_width,
                          parameters.frequency,
                          parameters.f_top,
                          parameters.f_bottom,
                          parameters.min_row_width,
                          parameters.invert ? 1u : 0u};
  std::vector<iovec> iov;
  iov.reserve(3 + static_cast<std::size_t>(source.height));
  iov.push_back({const_cast<Header*>(&header), sizeof header});
  iov.push_back({const_cast<Parameters*>(&values), sizeof values});
  if (!parameters.mode.empty())
    iov.push_back({const_cast<char*>(parameters.mode.data()), parameters.mode.size()});
  // A strip's rows are not adjacent in the source, so each gets its own vector: columns [10, 14)
  // give 16 bytes per row.
  const std::size_t slice = static_cast<std::size_t>(strip_width) * 4;
  if (slice > 0)
    for (int y = 0; y < source.height; ++y)
      iov.push_back({const_cast<std::uint8_t*>(source.at(x_begin, y)), slice});
  send_all(fd, iov);
}

void send_shutdown(int fd) {
  const Header header{kMagic, Kind::shutdown, 0, 0, 0};
  send_parts(fd, {{&header, sizeof header}});
}

void send_gore(int fd, const RgbaImage& gore) {
  const Header header{kMagic, Kind::gore, static_cast<std::uint32_t>(gore.width),
                      static_cast<std::uint32_t>(gore.height), 0};
  send_parts(fd, {{&header, sizeof header}, {gore.pixels.data(), gore.pixels.size()}});
}

void send_failure(int fd, FailureKind kind, std::string_view text) {
  // A failure has no size, so the height field carries its kind.
  const Header header{kMagic, Kind::failure, 0, static_cast<std::uint32_t>(kind), text.size()};
  send_parts(fd, {{&header, sizeof header}, {text.data(), text.size()}});
}

bool receive_header(int fd, Header& header) {
  if (!receive_exact(fd, &header, sizeof header, true)) return false;
  if (header.magic != kMagic) throw ProtocolError("message without the protocol's mark");
  // Without a default case, a number outside the enumeration falls through to the throw below.
  switch (header.kind) {
    case Kind::task:
    case Kind::shutdown:
    case Kind::gore:
    case Kind::failure:
      return true;
  }
  throw ProtocolError("message of unknown kind");
}

// The reads must follow the order in which send_task queues its parts: parameters, mode text,
// pixels.
WarpTask receive_task(int fd, const Header& header) {
  check_size(header.width, header.height);
  Parameters values{};
  receive_exact(fd, &values, sizeof values);
  WarpTask task;
  task.mode = receive_text(fd, header.length);
  task.strength = values.strength;
  task.bias = values.bias;
  task.p1 = values.p1;
  task.p2 = values.p2;
  task.flat_center = values.flat_center;
  task.slope_width = values.slope_width;
  task.min_row_width = values.min_row_width;
  task.invert = values.invert != 0;
  task.frequency = values.frequency;
  task.f_top = values.f_top;
  task.f_bottom = values.f_bottom;
  task.image_segment = RgbaImage(static_cast<int>(header.width), static_cast<int>(header.height));
  receive_exact(fd, task.image_segment.pixels.data(), task.image_segment.pixels.size());
  return task;
}

// The byte count comes from the raster built here, so the sender's pixel buffer must match its
// stated width and height exactly.
RgbaImage receive_gore(int fd, const Header& header) {
  check_size(header.width, header.height);
  RgbaImage gore(static_cast<int>(header.width), static_cast<int>(header.height));
  receive_exact(fd, gore.pixels.data(), gore.pixels.size());
  return gore;
}

std::string receive_failure_text(int fd, const Header& header) { return receive_text(fd, header.length); }

namespace {

// One row per exception type that keeps its kind: matches serves the sending side, raise the
// receiving side.
struct KnownFailure {
  FailureKind kind;
  bool (*matches)(const std::exception&);
  void (*raise)(const std::string&);
};

// The dynamic_cast also accepts classes derived from E; they arrive as plain E, with only their
// text kept.
template <class E>
constexpr KnownFailure known(FailureKind kind) {
  return {kind, [](const std::exception& e) { return dynamic_cast<const E*>(&e) != nullptr; },
          [](const std::string& text) { throw E(text); }};
}

constexpr KnownFailure kKnownFailures[] = {known<std::invalid_argument>(FailureKind::invalid_argument),
                                           known<std::length_error>(FailureKind::length_error)};

}  // namespace

void throw_failure(FailureKind kind, const std::string& text) {
  // A matching raise throws and so leaves the loop; runtime_error and unlisted kinds reach the
  // throw below.
  for (const KnownFailure& known : kKnownFailures)
    if (known.kind == kind) known.raise(text);
  throw std::runtime_error(text);
}

FailureKind failure_kind_of(const std::exception& error) {
  for (const KnownFailure& known : kKnownFailures)
    if (known.matches(error)) return known.kind;
  return FailureKind::runtime_error;
}

}  // namespace orvelin::wire
