#include "pack/chunked_encoder.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

namespace tol::pack {
namespace {

constexpr clear_setting adaptive{clear_policy::adaptive, 0};

// The shortest period, up to `longest_period`, with which the bytes repeat
// from first to last; 0 when there is none. A wrong guess fails within a few
// bytes, so this costs about one pass over the data.
unsigned repeat_period(std::span<const unsigned char> data) {
    for (unsigned p = 1; p <= longest_period && p < data.size(); ++p)
        if (std::memcmp(data.data(), data.data() + p, data.size() - p) == 0) return p;
    return 0;
}

}  // namespace

// Where a chunk's encoder writes: the codes of the chunk being coded.
struct chunked_encoder::byte_output_to_codes final : byte_output {
    std::vector<unsigned char>* codes = nullptr;
    void write(const unsigned char* data, std::size_t size) override { codes->insert(codes->end(), data, data + size); }
};

// A chunk's place in the pipeline. The caller's thread owns it while it
// fills it and once it is done; a worker in between.
struct chunked_encoder::chunk {
    std::vector<unsigned char> input;
    std::vector<unsigned char> codes;  // whole bytes; the rest is in `end`
    lzw_encoder::open_end end;
    std::exception_ptr failure;
    bool done = false;  // guarded by the mutex

    // Room for the most a chunk can take (at most a code of 12 bits per
    // byte, and a clear code per table), so that coding never grows a
    // buffer; the pages are touched only as they fill.
    chunk() {
        input.reserve(chunk_size);
        codes.reserve(chunk_size / 2 * 3 + chunk_size / 1024);
    }

    // Coded more than serial_ratio times smaller than itself.
    bool repetitive() const { return (codes.size() + 1) * serial_ratio < input.size(); }
};

struct chunked_encoder::worker {
    byte_output_to_codes output;
    lzw_encoder encoder{output, adaptive};
    std::thread thread;
};

chunked_encoder::chunked_encoder(byte_output& out, std::function<void(std::uint64_t chunk)> before_chunk)
    : joiner_(out), before_chunk_(std::move(before_chunk)) {}

chunked_encoder::~chunked_encoder() {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    work_ready_.notify_all();
    for (const auto& w : workers_) w->thread.join();
}

void chunked_encoder::restart(unsigned threads, std::uint64_t expected_size) {
    abandon();
    joiner_.restart();
    in_total_ = 0;
    in_chunk_ = 0;
    in_serial_run_ = false;
    coded_here_ = 0;
    const std::uint64_t chunks = (expected_size + chunk_size - 1) / chunk_size;
    const unsigned wanted =
        threads > 1 && chunks > 1 ? static_cast<unsigned>(std::min<std::uint64_t>(threads, chunks)) : 0;
    wanted_workers_ = wanted;
    if (wanted > 0) {
        add_chunks(2 * wanted);
        for (;;) {
            // Two chunks a worker, so that one fills while the other is coded.
            wanted_workers_ = std::min<unsigned>(wanted, static_cast<unsigned>(chunks_.size() / 2));
            if (!workers_.empty() || wanted_workers_ == 0 || add_worker()) break;
            // Short of memory the chunks may leave no room for a worker's
            // table and stack: each pair of them that goes makes room for one.
            chunks_.resize(chunks_.size() - 2);
        }
    }
    use_workers_ = wanted_workers_ > 0 && !workers_.empty();
    if (!use_workers_ && !encoder_) {
        try {
            make_own_encoder();
        } catch (const std::bad_alloc&) {
            // What the workers and their chunks hold makes room for it.
            release_workers();
            make_own_encoder();
        }
    }
}

void chunked_encoder::make_own_encoder() {
    // What a first attempt made is kept for the second.
    if (!own_chunk_) own_chunk_ = std::make_unique<chunk>();
    if (!encoder_output_) encoder_output_ = std::make_unique<byte_output_to_codes>();
    encoder_ = std::make_unique<lzw_encoder>(*encoder_output_, adaptive);
}

void chunked_encoder::release_workers() {
    // Only between streams, when no chunk is in flight.
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    work_ready_.notify_all();
    for (const auto& w : workers_) w->thread.join();
    workers_.clear();
    chunks_.clear();
    stop_ = false;
}

void chunked_encoder::add_chunks(std::size_t count) {
    // Only while nothing is in flight: a chunk's slot follows from the count.
    while (chunks_.size() < count) {
        std::unique_ptr<chunk> c;
        try {
            c = std::make_unique<chunk>();
        } catch (const std::bad_alloc&) {
            return;  // what memory there is decides how many chunks, and threads
        }
        const std::lock_guard lock(mutex_);
        chunks_.push_back(std::move(c));
    }
}

bool chunked_encoder::add_worker() {
    // Each worker holds a table of 2 MiB; it is made only when a chunk waits
    // for it, so that a short stream or a repetitive run costs few of them.
    std::unique_ptr<worker> w;
    try {
        w = std::make_unique<worker>();
        w->thread = std::thread([this, self = w.get()] { work(*self); });
    } catch (const std::bad_alloc&) {
        wanted_workers_ = static_cast<unsigned>(workers_.size());
        return false;
    } catch (const std::system_error&) {
        wanted_workers_ = static_cast<unsigned>(workers_.size());
        return false;  // code on the threads there are
    }
    workers_.push_back(std::move(w));
    return true;
}

void chunked_encoder::code_chunk(chunk& c, lzw_encoder& encoder, byte_output_to_codes& output, std::uint64_t number) {
    // Nothing may leave a worker thread: a failure goes back with the chunk.
    try {
        if (before_chunk_) before_chunk_(number);
        c.codes.clear();
        output.codes = &c.codes;
        encoder.restart(adaptive);
        encoder.feed(c.input);
        c.end = encoder.finish_open();
    } catch (...) {
        c.failure = std::current_exception();
    }
}

void chunked_encoder::work(worker& self) {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_ready_.wait(lock, [this] { return stop_ || taken_ < submitted_; });
        if (stop_) return;
        const std::uint64_t number = taken_++;
        chunk& c = *chunks_[number % chunks_.size()];
        ++busy_;
        lock.unlock();
        code_chunk(c, self.encoder, self.output, number);
        lock.lock();
        c.done = true;
        --busy_;
        chunk_done_.notify_all();
    }
}

void chunked_encoder::feed(std::span<const unsigned char> data) {
    in_total_ += data.size();
    while (!data.empty()) {
        const std::size_t n = std::min(data.size(), chunk_size - in_chunk_);
        if (in_chunk_ == 0) {
            if (use_workers_)
                while (submitted_ - joined_ == chunks_.size()) join_oldest(true);
            (use_workers_ ? *chunks_[submitted_ % chunks_.size()] : *own_chunk_).input.clear();
        }
        std::vector<unsigned char>& input = (use_workers_ ? *chunks_[submitted_ % chunks_.size()] : *own_chunk_).input;
        input.insert(input.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
        in_chunk_ += n;
        if (in_chunk_ == chunk_size) submit();
        data = data.subspan(n);
    }
    if (use_workers_)
        while (join_oldest(false)) {
        }
}

void chunked_encoder::submit() {
    in_chunk_ = 0;
    if (!use_workers_) {
        // A run that goes on needs no chunk coded by itself to tell.
        if (!run_goes_on()) {
            code_chunk(*own_chunk_, *encoder_, *encoder_output_, coded_here_);
            if (own_chunk_->failure) std::rethrow_exception(std::exchange(own_chunk_->failure, nullptr));
        }
        ++coded_here_;
        take_joined(*own_chunk_);
        return;
    }
    // With every chunk before it joined, a run that goes on takes this one
    // straight away; its slot is filled again with the next.
    chunk& c = *chunks_[submitted_ % chunks_.size()];
    if (joined_ == submitted_ && run_goes_on()) {
        take_joined(c);
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        ++submitted_;
    }
    work_ready_.notify_one();
    if (workers_.size() < wanted_workers_ && submitted_ - joined_ > workers_.size()) add_worker();
}

bool chunked_encoder::join_oldest(bool wait) {
    if (joined_ == submitted_) return false;
    chunk& c = *chunks_[joined_ % chunks_.size()];
    {
        std::unique_lock lock(mutex_);
        if (!c.done) {
            if (!wait) return false;
            chunk_done_.wait(lock, [&c] { return c.done; });
        }
        c.done = false;
    }
    ++joined_;
    if (c.failure) std::rethrow_exception(std::exchange(c.failure, nullptr));
    take_joined(c);
    return true;
}

bool chunked_encoder::run_goes_on() const {
    return in_serial_run_ && (serial_chunk_bytes_ + 1) * serial_ratio < chunk_size;
}

void chunked_encoder::take_joined(chunk& c) {
    if (run_goes_on() || c.repetitive()) {
        if (!in_serial_run_) {
            if (!serial_) serial_ = std::make_unique<lzw_encoder>(joiner_, adaptive);
            serial_->restart(adaptive);
            serial_->set_period(repeat_period(c.input));
            joiner_.begin_chunk();
            in_serial_run_ = true;
        }
        const std::uint64_t before = serial_->bytes_out();
        serial_->feed(c.input);
        serial_chunk_bytes_ = serial_->bytes_out() - before;
        return;
    }
    if (in_serial_run_) {
        joiner_.end_chunk(serial_->finish_open());
        in_serial_run_ = false;
    }
    joiner_.begin_chunk();
    joiner_.write(c.codes.data(), c.codes.size());
    joiner_.end_chunk(c.end);
}

void chunked_encoder::finish() {
    if (in_chunk_ > 0) submit();
    if (use_workers_)
        while (join_oldest(true)) {
        }
    if (in_serial_run_) {
        joiner_.end_chunk(serial_->finish_open());
        in_serial_run_ = false;
    }
    joiner_.finish();
}

void chunked_encoder::abandon() {
    if (workers_.empty()) return;
    std::unique_lock lock(mutex_);
    submitted_ = taken_;  // what no worker has begun is dropped
    chunk_done_.wait(lock, [this] { return busy_ == 0; });
    for (const auto& c : chunks_) {
        c->done = false;
        c->failure = nullptr;
    }
    submitted_ = taken_ = joined_ = 0;
}

}  // namespace tol::pack
