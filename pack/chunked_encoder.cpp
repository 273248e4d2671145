#include "pack/chunked_encoder.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace tol::pack {
namespace {

constexpr clear_setting adaptive{clear_policy::adaptive, 0};

// Where a worker's encoder writes: the codes of the chunk it is coding.
struct chunk_output final : byte_output {
    std::vector<unsigned char>* codes = nullptr;
    void write(const unsigned char* data, std::size_t size) override { codes->insert(codes->end(), data, data + size); }
};

}  // namespace

// A chunk's place in the pipeline. The caller's thread owns it while it
// fills it and once it is done; a worker in between.
struct chunked_encoder::chunk {
    std::vector<unsigned char> input;
    std::vector<unsigned char> codes;  // whole bytes; the rest is in `end`
    lzw_encoder::open_end end;
    std::exception_ptr failure;
    bool done = false;  // guarded by the mutex
};

struct chunked_encoder::worker {
    chunk_output output;
    lzw_encoder encoder{output, adaptive};
    std::thread thread;
};

chunked_encoder::chunked_encoder(byte_output& out) : joiner_(out) {}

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
    const std::uint64_t chunks = (expected_size + chunk_size - 1) / chunk_size;
    const unsigned wanted =
        threads > 1 && chunks > 1 ? static_cast<unsigned>(std::min<std::uint64_t>(threads, chunks)) : 0;
    if (wanted > workers_.size()) start_workers(wanted);
    use_workers_ = wanted > 0 && !workers_.empty();
    if (!use_workers_ && !encoder_) encoder_ = std::make_unique<lzw_encoder>(joiner_, adaptive);
}

void chunked_encoder::start_workers(unsigned count) {
    workers_.reserve(count);
    while (workers_.size() < count) {
        auto w = std::make_unique<worker>();
        try {
            w->thread = std::thread([this, self = w.get()] { work(*self); });
        } catch (const std::system_error&) {
            break;  // code on the threads there are
        }
        workers_.push_back(std::move(w));
    }
    const std::lock_guard lock(mutex_);
    while (chunks_.size() < 2 * workers_.size()) {
        auto c = std::make_unique<chunk>();
        // Room for the most a chunk can take (at most a code of 12 bits per
        // byte, and a clear code per table), so that a worker never grows a
        // buffer; the pages are touched only as they fill.
        c->input.reserve(chunk_size);
        c->codes.reserve(chunk_size / 2 * 3 + chunk_size / 1024);
        chunks_.push_back(std::move(c));
    }
}

void chunked_encoder::work(worker& self) {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_ready_.wait(lock, [this] { return stop_ || taken_ < submitted_; });
        if (stop_) return;
        chunk& c = *chunks_[taken_++ % chunks_.size()];
        ++busy_;
        lock.unlock();
        // Nothing may leave the thread: a failure goes back with the chunk.
        try {
            c.codes.clear();
            self.output.codes = &c.codes;
            self.encoder.restart(adaptive);
            self.encoder.feed(c.input);
            c.end = self.encoder.finish_open();
        } catch (...) {
            c.failure = std::current_exception();
        }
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
        if (use_workers_)
            feed_workers(data.first(n));
        else
            feed_here(data.first(n));
        data = data.subspan(n);
    }
    if (use_workers_)
        while (join_oldest(false)) {
        }
}

void chunked_encoder::feed_here(std::span<const unsigned char> data) {
    if (in_chunk_ == 0) {
        joiner_.begin_chunk();
        encoder_->restart(adaptive);
    }
    encoder_->feed(data);
    in_chunk_ += data.size();
    if (in_chunk_ == chunk_size) {
        joiner_.end_chunk(encoder_->finish_open());
        in_chunk_ = 0;
    }
}

void chunked_encoder::feed_workers(std::span<const unsigned char> data) {
    if (in_chunk_ == 0) {
        while (submitted_ - joined_ == chunks_.size()) join_oldest(true);
        chunks_[submitted_ % chunks_.size()]->input.clear();
    }
    std::vector<unsigned char>& input = chunks_[submitted_ % chunks_.size()]->input;
    input.insert(input.end(), data.begin(), data.end());
    in_chunk_ += data.size();
    if (in_chunk_ == chunk_size) submit();
}

void chunked_encoder::submit() {
    {
        const std::lock_guard lock(mutex_);
        ++submitted_;
    }
    work_ready_.notify_one();
    in_chunk_ = 0;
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
    joiner_.begin_chunk();
    joiner_.write(c.codes.data(), c.codes.size());
    joiner_.end_chunk(c.end);
    return true;
}

void chunked_encoder::finish() {
    if (use_workers_) {
        if (in_chunk_ > 0) submit();
        while (join_oldest(true)) {
        }
    } else if (in_chunk_ > 0) {
        joiner_.end_chunk(encoder_->finish_open());
        in_chunk_ = 0;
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
