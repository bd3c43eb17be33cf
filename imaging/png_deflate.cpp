/*
 * Turns an image into one zlib stream for PNG, with the work split into bands of rows that are
 * filtered and deflated on several threads. Each band filters its rows from the image itself,
 * primes its compressor with the filtered bytes before it, and ends on a byte boundary, so the
 * pieces can be joined end to end. deflate_rows() cuts the bands, lets BandQueue's threads take
 * them in turn, then waits for them in row order and passes each to the sink.
 */
#include "imaging/png_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "imaging/image_encode.h"

namespace orvelin::png_deflate {
namespace {

constexpr std::size_t kBandBytes = std::size_t{1} << 20;  // raw bytes a band aims at
constexpr std::size_t kWindow = 32768;                    // deflate's history
constexpr int kLevel = 6;
constexpr std::size_t kPixelBytes = 4;

// PNG's filters read the byte `kPixelBytes` to the left and the byte above;
// `prev` is a row of zeros for the first row.
void filter_row(const std::uint8_t* row, const std::uint8_t* prev, std::size_t n, std::uint8_t* out,
                std::uint8_t* scratch) {
  std::uint8_t* candidate[4] = {scratch, scratch + n, scratch + 2 * n, scratch + 3 * n};
  // Reads a residue as signed: 250 stands for -6 and counts 6. The filter with the smallest total
  // is taken as the likeliest to compress well.
  auto magnitude = [](std::uint8_t v) -> unsigned { return v < 128 ? v : 256u - v; };
  std::uint64_t sums[5] = {};

  for (std::size_t i = 0; i < n; ++i) sums[0] += magnitude(row[i]);
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned left = i >= kPixelBytes ? row[i - kPixelBytes] : 0;
    // Differences wrap modulo 256 and a decoder's addition wraps back: 3 - 250 is stored as 9, and
    // 250 + 9 gives 3 again.
    candidate[0][i] = static_cast<std::uint8_t>(row[i] - left);
    candidate[1][i] = static_cast<std::uint8_t>(row[i] - prev[i]);
    candidate[2][i] = static_cast<std::uint8_t>(row[i] - ((left + prev[i]) >> 1));
  }
  for (std::size_t i = 0; i < n; ++i) {
    const int a = i >= kPixelBytes ? row[i - kPixelBytes] : 0;
    const int b = prev[i];
    const int c = i >= kPixelBytes ? prev[i - kPixelBytes] : 0;
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    // Takes the neighbour nearest to a + b - c, with ties going to a, then b. For a = 100, b =
    // 120, c = 110 the distances are 10, 10 and 0, so c is used. A decoder repeats this choice, so
    // the tie order cannot change.
    const int predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
    candidate[3][i] = static_cast<std::uint8_t>(row[i] - predictor);
  }
  for (int k = 0; k < 4; ++k) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += magnitude(candidate[k][i]);
    sums[k + 1] = sum;
  }

  int best = 0;  // the first of equal sums wins, in the order None, Sub, Up, Average, Paeth
  for (int k = 1; k < 5; ++k) {
    if (sums[k] < sums[best]) best = k;
  }
  out[0] = static_cast<std::uint8_t>(best);
  std::memcpy(out + 1, best == 0 ? row : candidate[best - 1], n);
}

// The filtered bytes of rows [first, last), each row its filter byte first.
std::vector<std::uint8_t> filter_rows(const RgbaImage& image, int first, int last) {
  const std::size_t n = image.row_bytes();
  std::vector<std::uint8_t> out(static_cast<std::size_t>(last - first) * (n + 1));
  std::vector<std::uint8_t> scratch(4 * n);
  std::vector<std::uint8_t> zeros;
  if (first == 0) zeros.assign(n, 0);
  for (int y = first; y < last; ++y) {
    // Prediction uses raw pixels, so a band starts from the real row above it without waiting for
    // the band that owns that row.
    const std::uint8_t* prev = y == 0 ? zeros.data() : image.row(y - 1);
    filter_row(image.row(y), prev, n, out.data() + static_cast<std::size_t>(y - first) * (n + 1),
               scratch.data());
  }
  return out;
}

// Makes one band's piece of a raw deflate stream (window bits -15: no zlib header or checksum of
// its own). Call prime() first, if at all, then compress() once.
class RawDeflater {
 public:
  RawDeflater() {
    // Z_FILTERED suits the small residues that filtered rows mostly hold; it
    // is also what libpng uses for them.
    if (deflateInit2(&stream_, kLevel, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK) fail("cannot start");
  }
  RawDeflater(const RawDeflater&) = delete;
  RawDeflater& operator=(const RawDeflater&) = delete;
  ~RawDeflater() { deflateEnd(&stream_); }

  void prime(const std::uint8_t* dictionary, std::size_t size) {
    if (size > 0 && deflateSetDictionary(&stream_, dictionary, static_cast<uInt>(size)) != Z_OK) {
      fail("cannot set the dictionary");
    }
  }

  // Compresses all of `input`, ending with a sync flush or, for the last
  // band, the end of the deflate stream.
  std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& input, bool last) {
    // zlib counts in 32 bits, so an enormous band goes in and out in steps.
    constexpr std::size_t kStep = std::size_t{1} << 30;
    // A sync flush ends on a whole byte without marking the last block, so the next band's bytes
    // can follow directly; Z_FINISH marks the end of the stream.
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    std::vector<std::uint8_t> out(deflateBound(&stream_, input.size()) + 64);
    const std::uint8_t* in = input.data();
    std::size_t in_left = input.size();
    std::size_t written = 0;
    for (;;) {
      if (written == out.size()) out.resize(out.size() * 2);
      const std::size_t in_step = std::min(in_left, kStep);
      const bool final_step = in_step == in_left;
      stream_.next_in = const_cast<Bytef*>(in);
      stream_.avail_in = static_cast<uInt>(in_step);
      stream_.next_out = out.data() + written;
      stream_.avail_out = static_cast<uInt>(std::min(out.size() - written, kStep));
      const uInt out_room = stream_.avail_out;
      const int ret = deflate(&stream_, final_step ? flush : Z_NO_FLUSH);
      // Z_BUF_ERROR only means that a call could make no progress, so the loop does not treat it
      // as a failure.
      if (ret == Z_STREAM_ERROR) fail("stream error");
      in += in_step - stream_.avail_in;
      in_left -= in_step - stream_.avail_in;
      written += out_room - stream_.avail_out;
      // A flush is complete once deflate leaves output room unused.
      if (final_step && in_left == 0 && (last ? ret == Z_STREAM_END : stream_.avail_out != 0)) break;
    }
    out.resize(written);
    return out;
  }

 private:
  [[noreturn]] void fail(const char* what) {
    throw ImageEncodeError(std::string("cannot compress PNG data: ") + what +
                           (stream_.msg ? std::string(": ") + stream_.msg : std::string()));
  }
  z_stream stream_{};
};

struct Band {
  int first_row = 0;
  int last_row = 0;
  std::vector<std::uint8_t> compressed;
  uLong adler = 1;
  std::size_t input_size = 0;
  bool done = false;
  std::exception_ptr error;
};

void compress_band(const RgbaImage& image, Band& band, bool last) {
  const std::size_t filtered_row = image.row_bytes() + 1;
  RawDeflater deflater;
  if (band.first_row > 0) {
    // The filtered rows just before the band, as the band before it made them.
    const int rows_back = static_cast<int>((kWindow + filtered_row - 1) / filtered_row);
    const int from = std::max(0, band.first_row - rows_back);
    std::vector<std::uint8_t> history = filter_rows(image, from, band.first_row);
    const std::size_t take = std::min(kWindow, history.size());
    deflater.prime(history.data() + history.size() - take, take);
  }
  std::vector<std::uint8_t> input = filter_rows(image, band.first_row, band.last_row);
  band.input_size = input.size();
  band.adler = adler32_z(1L, input.data(), input.size());
  band.compressed = deflater.compress(input, last);
}

// The image and the bands are held by reference. The vector must keep its size while threads run,
// since they hold references to its elements.
class BandQueue {
 public:
  BandQueue(const RgbaImage& image, std::vector<Band>& bands) : image_(image), bands_(bands) {}
  BandQueue(const BandQueue&) = delete;
  BandQueue& operator=(const BandQueue&) = delete;
  ~BandQueue() {
    // Threads finish the band they are on and take no more, so a throwing sink or a failed band
    // does not wait for all the rest to be compressed.
    stop_ = true;
    for (std::thread& thread : threads_) thread.join();
  }

  // Kept apart from the constructor so that, if a thread cannot be started, the destructor still
  // runs and joins those that were.
  void start(unsigned count) {
    for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { work(); });
  }

  // Waits for band `index`; passes on the failure of its thread.
  Band& wait(std::size_t index) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return bands_[index].done; });
    if (bands_[index].error) std::rethrow_exception(bands_[index].error);
    return bands_[index];
  }

 private:
  void work() {
    for (;;) {
      const std::size_t index = next_++;
      if (index >= bands_.size() || stop_) return;
      Band& band = bands_[index];
      std::exception_ptr error;
      try {
        compress_band(image_, band, index + 1 == bands_.size());
      } catch (...) {
        error = std::current_exception();
      }
      {
        // Setting `done` under the lock keeps wait() from missing it between its test and its
        // sleep, and makes the band's other fields visible to the waiting thread.
        std::lock_guard lock(mutex_);
        band.error = error;
        band.done = true;
      }
      ready_.notify_all();
    }
  }

  const RgbaImage& image_;
  std::vector<Band>& bands_;
  // Joined in the destructor's body, so the members declared below still exist while the threads
  // use them.
  std::vector<std::thread> threads_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable ready_;
};

}  // namespace

void deflate_rows(const RgbaImage& image, const IdatSink& sink) {
  const std::size_t filtered_row = image.row_bytes() + 1;
  // At 4,000 pixels a filtered row is 16,001 bytes, which gives 65 rows. A row longer than a band
  // gives 0, raised to 1 so that the loop below advances.
  const int rows_per_band = static_cast<int>(std::max<std::size_t>(1, kBandBytes / filtered_row));
  std::vector<Band> bands;
  for (int y = 0; y < image.height; y += rows_per_band) {
    Band band;
    band.first_row = y;
    band.last_row = std::min(image.height, y + rows_per_band);
    bands.push_back(std::move(band));
  }

  // Declared after `bands`, so its destructor joins the threads before the bands go away.
  BandQueue queue(image, bands);
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  queue.start(static_cast<unsigned>(std::min<std::size_t>(cores, bands.size())));

  // 32K window, default compression, no preset dictionary; a multiple of 31.
  static constexpr std::uint8_t kZlibHeader[2] = {0x78, 0x9c};
  uLong adler = 1;
  for (std::size_t i = 0; i < bands.size(); ++i) {
    Band& band = queue.wait(i);
    // Joins the checksums as if one run had covered all the filtered bytes, which needs the bands
    // in row order and their size before compression.
    adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.input_size));
    std::uint8_t trailer[4] = {static_cast<std::uint8_t>(adler >> 24), static_cast<std::uint8_t>(adler >> 16),
                               static_cast<std::uint8_t>(adler >> 8), static_cast<std::uint8_t>(adler)};
    const bool first = i == 0;
    const bool last = i + 1 == bands.size();
    const std::span<const std::uint8_t> parts[3] = {
        first ? std::span<const std::uint8_t>(kZlibHeader) : std::span<const std::uint8_t>(),
        band.compressed,
        last ? std::span<const std::uint8_t>(trailer) : std::span<const std::uint8_t>(),
    };
    sink(parts);
    // Swapping with an empty vector gives the memory back, which clear() would not. The span
    // passed to the sink is dead from here on, so the sink must copy what it wants to keep.
    std::vector<std::uint8_t>().swap(band.compressed);
  }
}

}  // namespace orvelin::png_deflate
