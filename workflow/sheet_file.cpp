#include "workflow/sheet_file.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/atomic_file.h"
#include "imaging/composite.h"
#include "imaging/image_encode.h"

namespace orvelin {
namespace {

// Bands of about this many pixels stay in the cache and below the size that
// malloc hands to mmap, so that no full-size background or composite is ever
// allocated.
constexpr int kBandPixels = 250'000;
constexpr unsigned kMaxThreads = 16;

// Lays the sheet over an opaque colour in place, band by band on a few threads.
void lay_over_background(RgbaImage& sheet, const std::string& bg_color) {
  const std::optional<Rgba> color = color_from_name(bg_color);
  if (!color) throw std::invalid_argument("unknown background colour \"" + bg_color + "\"");
  if (sheet.empty()) return;
  const int band_rows = std::max(1, kBandPixels / sheet.width);
  const int bands = (sheet.height + band_rows - 1) / band_rows;
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr failure;
  auto work = [&] {
    try {
      for (int band; !failed && (band = next++) < bands;) {
        const int first = band * band_rows;
        const int rows = std::min(band_rows, sheet.height - first);
        RgbaImage top(sheet.width, rows);
        std::copy_n(sheet.row(first), top.pixels.size(), top.pixels.begin());
        const RgbaImage composite = composite_over(top, solid_image(sheet.width, rows, *color));
        std::copy(composite.pixels.begin(), composite.pixels.end(), sheet.row(first));
      }
    } catch (...) {
      if (!failed.exchange(true)) failure = std::current_exception();
    }
  };
  const unsigned count = std::min(
      {std::max(1u, std::thread::hardware_concurrency()), kMaxThreads, static_cast<unsigned>(bands)});
  {
    std::vector<std::jthread> threads;
    for (unsigned t = 1; t < count; ++t) threads.emplace_back(work);
    work();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

SheetFormat sheet_format_for(std::string_view path) {
  std::string ext(path.substr(path.rfind('.') == std::string_view::npos ? 0 : path.rfind('.') + 1));
  // Only ASCII letters can lower-case into "jpg" or "jpeg".
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == "jpg" || ext == "jpeg" ? SheetFormat::jpeg : SheetFormat::png;
}

void write_sheet_file(const std::filesystem::path& path, RgbaImage sheet, const std::string& bg_color,
                      Dpi dpi) {
  const SheetFormat format = sheet_format_for(path.string());
  const std::string color = format == SheetFormat::jpeg && bg_color == "transparent" ? "white" : bg_color;
  if (color != "transparent") lay_over_background(sheet, color);
  const auto encode = format == SheetFormat::jpeg ? encode_jpeg : encode_png;
  write_file_atomically(path, [&](int fd) {
    encode(sheet, dpi,
           [fd](std::span<const std::uint8_t> bytes) { write_all(fd, bytes.data(), bytes.size()); });
  });
}

}  // namespace orvelin
