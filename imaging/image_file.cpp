#include "imaging/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <new>
#include <utility>
#include <vector>

#include "imaging/codec_internal.h"

namespace orvelin {

struct ImageFile::Impl {
  std::string name;
  std::unique_ptr<codec::ByteSource> source;
  ImageFormat format = ImageFormat::png;
  codec::HeaderInfo header;
};

namespace {

std::string errno_text(int err) {
  std::string text = std::strerror(err);
  // "Permission denied" reads better in the middle of a sentence.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Only a regular file is read: a FIFO would block the window and a device such
// as /dev/zero never ends. What is none is refused before it is opened, since
// opening a device can have effects of its own. (core/ checks its own files
// the same way; this layer lies below it.)
void refuse_unless_regular(const struct stat& st, const std::string& path) {
  if (S_ISREG(st.st_mode)) return;
  throw ImageDecodeError("cannot read file " + path + ": " +
                         (S_ISDIR(st.st_mode) ? errno_text(EISDIR) : std::string("not a regular file")));
}

class MemorySource final : public codec::ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes)
      : ByteSource(bytes.size()), bytes_(bytes.begin(), bytes.end()) {}
  std::size_t read(std::uint64_t offset, void* out, std::size_t length) noexcept override {
    if (offset >= bytes_.size()) return 0;
    const std::size_t n = std::min<std::uint64_t>(length, bytes_.size() - offset);
    std::memcpy(out, bytes_.data() + offset, n);
    return n;
  }
  std::optional<codec::Bytes> in_memory() const noexcept override { return codec::Bytes(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// The file is read where the codecs ask, never whole, and not mapped: a
// mapped file that shrinks would end the program with SIGBUS.
class FileSource final : public codec::ByteSource {
 public:
  FileSource(FileDescriptor fd, std::uint64_t size) : ByteSource(size), fd_(std::move(fd)) {}
  std::size_t read(std::uint64_t offset, void* out, std::size_t length) noexcept override {
    if (offset >= size()) return 0;
    length = static_cast<std::size_t>(std::min<std::uint64_t>(length, size() - offset));
    auto* bytes = static_cast<std::uint8_t*>(out);
    std::size_t done = 0;
    while (done < length) {
      const std::size_t piece = std::min<std::size_t>(length - done, std::size_t{1} << 30);
      const ssize_t got = ::pread(fd_.get(), bytes + done, piece, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) note_read_error(errno);
      if (got <= 0) break;  // an error, or a file that has shrunk since it was opened
      done += static_cast<std::size_t>(got);
    }
    return done;
  }

 private:
  FileDescriptor fd_;
};

std::unique_ptr<codec::ByteSource> open_regular_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) refuse_unless_regular(st, path);
  // O_NONBLOCK keeps the open from waiting for a writer, should a FIFO have
  // taken the file's place meanwhile; the descriptor's own type decides.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) throw ImageDecodeError("cannot open file " + path + ": " + errno_text(errno));
  if (::fstat(fd.get(), &st) != 0)
    throw ImageDecodeError("cannot read file " + path + ": " + errno_text(errno));
  refuse_unless_regular(st, path);
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);  // ordinary reads from here on
  return std::make_unique<FileSource>(std::move(fd), static_cast<std::uint64_t>(st.st_size));
}

// The format from the first bytes, before anything is decoded.
std::optional<ImageFormat> identify(codec::ByteSource& source) {
  static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  static constexpr std::uint8_t kJpeg[] = {0xff, 0xd8, 0xff};
  static constexpr std::uint8_t kTiffLittle[] = {'I', 'I', 42, 0};
  static constexpr std::uint8_t kTiffBig[] = {'M', 'M', 0, 42};
  static constexpr std::uint8_t kBigTiffLittle[] = {'I', 'I', 43, 0};
  static constexpr std::uint8_t kBigTiffBig[] = {'M', 'M', 0, 43};
  std::uint8_t head[8];
  const std::size_t got = source.read(0, head, sizeof head);
  auto starts_with = [&](std::span<const std::uint8_t> magic) {
    return got >= magic.size() && std::equal(magic.begin(), magic.end(), head);
  };
  if (starts_with(kPng)) return ImageFormat::png;
  if (starts_with(kJpeg)) return ImageFormat::jpeg;
  for (const std::uint8_t* tiff : {kTiffLittle, kTiffBig, kBigTiffLittle, kBigTiffBig})
    if (starts_with(std::span(tiff, 4))) return ImageFormat::tiff;
  return std::nullopt;
}

// Runs a step that reads the file. A read that failed makes the codec see
// the data end early; the read's own error is the better reason to give.
template <class Step>
auto reading(const ImageFile::Impl& impl, Step step) {
  try {
    return step();
  } catch (const ImageDecodeError&) {
    if (const int error = impl.source->read_error())
      throw ImageDecodeError("cannot read file " + impl.name + ": " + errno_text(error));
    throw;
  }
}

codec::HeaderInfo read_header(ImageFormat format, codec::ByteSource& source, const std::string& name) {
  switch (format) {
    case ImageFormat::png:
      return codec::read_png_header(source, name);
    case ImageFormat::jpeg:
      return codec::read_jpeg_header(source, name);
    case ImageFormat::tiff:
      return codec::read_tiff_header(source, name);
  }
  codec::fail_decode(name, "unknown format");
}

std::unique_ptr<ImageFile::Impl> make_impl(std::string name, std::unique_ptr<codec::ByteSource> source) {
  auto impl = std::make_unique<ImageFile::Impl>();
  impl->name = std::move(name);
  impl->source = std::move(source);
  const std::optional<ImageFormat> format = identify(*impl->source);
  if (!format) {
    if (const int error = impl->source->read_error())
      throw ImageDecodeError("cannot read file " + impl->name + ": " + errno_text(error));
    throw ImageDecodeError("cannot identify image file " + impl->name);
  }
  impl->format = *format;
  impl->header = reading(*impl, [&] { return read_header(*format, *impl->source, impl->name); });
  const std::uint64_t pixels = impl->header.width * impl->header.height;
  if (pixels > kWarnPixelLimit) {
    std::cerr << "warning: image file " << impl->name << " is very large: " << impl->header.width << " x "
              << impl->header.height << " = " << pixels << " pixels, more than " << kWarnPixelLimit << "\n";
  }
  return impl;
}

}  // namespace

namespace codec {

void fail_decode(const std::string& name, const std::string& reason) {
  throw ImageDecodeError("cannot decode image file " + name + ": " + reason);
}

// Refuses 20,000 x 10,000, since 200,000,000 is over 178,956,970; a product equal to the limit
// passes.
void check_pixel_limit(const std::string& name, std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) fail_decode(name, "the image has no pixels");
  // Either side alone beyond the limit also keeps the product from overflowing.
  if (width > kMaxPixels || height > kMaxPixels || width * height > kMaxPixels) {
    fail_decode(name, std::to_string(width) + " x " + std::to_string(height) +
                          " pixels is more than the limit of " + std::to_string(kMaxPixels));
  }
}

}  // namespace codec

// The special members are defined here, where Impl is complete, because unique_ptr needs that to
// delete it. A moved-from ImageFile holds a null impl_, so it may only be assigned to or
// destroyed.
ImageFile::ImageFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ImageFile::ImageFile(ImageFile&&) noexcept = default;
ImageFile& ImageFile::operator=(ImageFile&&) noexcept = default;
ImageFile::~ImageFile() = default;

ImageFile ImageFile::open(const std::string& path) {
  try {
    return ImageFile(make_impl(path, open_regular_file(path)));
  } catch (const std::bad_alloc&) {
    codec::fail_decode(path, "not enough memory");
  }
}

ImageFile ImageFile::from_memory(std::span<const std::uint8_t> bytes, std::string name) {
  return ImageFile(make_impl(std::move(name), std::make_unique<MemorySource>(bytes)));
}

ImageFormat ImageFile::format() const { return impl_->format; }
// A side that passed check_pixel_limit is at most 178,956,970, so it fits an int.
int ImageFile::width() const { return static_cast<int>(impl_->header.width); }
int ImageFile::height() const { return static_cast<int>(impl_->header.height); }
std::optional<Dpi> ImageFile::declared_dpi() const { return impl_->header.declared_dpi; }
const std::optional<TiffResolutionTags>& ImageFile::tiff_tags() const { return impl_->header.tiff_tags; }

RgbaImage ImageFile::to_rgba() const {
  try {
    return reading(*impl_, [&] {
      switch (impl_->format) {
        case ImageFormat::png:
          return codec::decode_png(*impl_->source, impl_->name);
        case ImageFormat::jpeg:
          return codec::decode_jpeg(*impl_->source, impl_->name);
        case ImageFormat::tiff:
          return codec::decode_tiff(*impl_->source, impl_->name);
      }
      codec::fail_decode(impl_->name, "unknown format");
    });
  } catch (const std::bad_alloc&) {
    codec::fail_decode(impl_->name, "not enough memory for " + std::to_string(impl_->header.width) + " x " +
                                        std::to_string(impl_->header.height) + " pixels");
  }
}

}  // namespace orvelin
