#include "store/entry_rows.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace orvik {

namespace {

// A table up to this many rows is read on the calling thread alone: starting a thread would
// cost more than it saves.
constexpr std::size_t kRowsOnOneThread = 4096;
constexpr std::size_t kRowsPerBatch = 256;
// Reading a row costs about what stepping it does, so two threads read while one steps.
constexpr std::size_t kReaders = 2;
constexpr std::size_t kBatches = 6;
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Row texts copied out of SQLite, back to back, and their readings.
struct Batch {
    std::string bytes;
    std::vector<std::size_t> ends;  // where each row's text ends in bytes
    std::vector<Entry> entries = std::vector<Entry>(kRowsPerBatch);
    std::size_t number = 0;  // its place in the order of the rows
    // The first row whose reading failed, with its failure; kNone when all were read.
    std::size_t failed_at = kNone;
    Status failure;
    std::exception_ptr thrown;

    std::string_view text(std::size_t row) const {
        const std::size_t begin = row == 0 ? 0 : ends[row - 1];
        return std::string_view(bytes).substr(begin, ends[row] - begin);
    }
};

// The batches between the stepping thread, which publishes filled ones, and the reading
// threads, which give them back read; they are taken back in the order published.
class Pipe {
  public:
    void publish(Batch* b) {
        {
            std::lock_guard lock(mutex_);
            b->number = published_++;
            to_read_.push_back(b);
        }
        changed_.notify_all();
    }

    // The next batch to read; null once closed.
    Batch* take_to_read() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return closed_ || !to_read_.empty(); });
        if (closed_) return nullptr;
        Batch* b = to_read_.front();
        to_read_.pop_front();
        return b;
    }

    void give_read(Batch* b) {
        {
            std::lock_guard lock(mutex_);
            read_.push_back(b);
        }
        changed_.notify_all();
    }

    // The next batch in order once read: waits for it when `wait`, else null when it is not
    // ready.
    Batch* take_read(bool wait) {
        std::unique_lock lock(mutex_);
        const auto next = [&] {
            return std::find_if(read_.begin(), read_.end(),
                                [&](const Batch* b) { return b->number == taken_; });
        };
        if (wait) changed_.wait(lock, [&] { return next() != read_.end(); });
        const auto found = next();
        if (found == read_.end()) return nullptr;
        Batch* b = *found;
        read_.erase(found);
        ++taken_;
        return b;
    }

    // The reading thread stops at its next batch.
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Batch*> to_read_;
    std::vector<Batch*> read_;
    std::size_t published_ = 0;
    std::size_t taken_ = 0;
    bool closed_ = false;
};

void read_batches(Pipe& pipe, EntryReading read) {
    while (Batch* b = pipe.take_to_read()) {
        b->failed_at = kNone;
        b->thrown = nullptr;
        for (std::size_t row = 0; row < b->ends.size(); ++row) {
            try {
                b->failure = read(b->text(row), b->entries[row]);
            } catch (...) {
                b->thrown = std::current_exception();
            }
            if (b->thrown || !b->failure) {
                b->failed_at = row;
                break;
            }
        }
        pipe.give_read(b);
    }
}

// The reading threads, stopped and joined however the call ends.
// A system out of threads gets fewer, perhaps none.
class Readers {
  public:
    Readers(Pipe& pipe, EntryReading read) : pipe_(pipe) {
        try {
            for (std::thread& t : threads_) {
                t = std::thread(read_batches, std::ref(pipe), read);
                ++started_;
            }
        } catch (const std::system_error&) {
        }
    }
    ~Readers() {
        pipe_.close();
        for (std::thread& t : threads_) {
            if (t.joinable()) t.join();
        }
    }
    Readers(const Readers&) = delete;
    Readers& operator=(const Readers&) = delete;

    std::size_t started() const { return started_; }

  private:
    Pipe& pipe_;
    std::thread threads_[kReaders];
    std::size_t started_ = 0;
};

Status visit_batch(Batch& b, const EntryRowVisit& visit) {
    for (std::size_t row = 0; row < b.ends.size(); ++row) {
        if (row == b.failed_at) {
            if (b.thrown) std::rethrow_exception(b.thrown);
            return b.failure;
        }
        ORVIK_TRY(visit(b.text(row), b.entries[row]));
    }
    return {};
}

// The next row's text; none after the last row, "storage" for a row that is not text.
Result<std::optional<std::string_view>> next_text(Statement& statement) {
    ORVIK_TRY_ASSIGN(const bool row, statement.step());
    if (!row) return std::nullopt;
    const auto text = statement.column_text(0);
    if (!text) return fail(Err::storage);
    return text;
}

// Up to `rows` rows read and visited on this thread; true when rows remain.
Result<bool> visit_here(Statement& statement, EntryReading read, const EntryRowVisit& visit,
                        std::size_t rows) {
    Entry entry;
    for (std::size_t n = 0; n < rows; ++n) {
        ORVIK_TRY_ASSIGN(const auto text, next_text(statement));
        if (!text) return false;
        ORVIK_TRY(read(*text, entry));
        ORVIK_TRY(visit(*text, entry));
    }
    return true;
}

// The rows after the first ones: stepped and copied into batches here, read on the reading
// threads, visited here in their order as they come back.
Status visit_rest(Statement& statement, EntryReading read, const EntryRowVisit& visit) {
    Batch batches[kBatches];
    std::vector<Batch*> free;
    for (Batch& b : batches) {
        b.bytes.reserve(kRowsPerBatch * 512);
        b.ends.reserve(kRowsPerBatch);
        free.push_back(&b);
    }
    Pipe pipe;
    Readers readers(pipe, read);
    if (readers.started() == 0) {
        ORVIK_TRY(visit_here(statement, read, visit, std::numeric_limits<std::size_t>::max()));
        return {};
    }
    std::size_t in_flight = 0;
    const auto visit_next = [&](bool wait) -> Status {
        Batch* b = pipe.take_read(wait);
        if (b == nullptr) return {};
        --in_flight;
        free.push_back(b);
        return visit_batch(*b, visit);
    };

    Status stepped;
    bool done = false;
    while (!done) {
        ORVIK_TRY(visit_next(false));
        if (free.empty()) {
            ORVIK_TRY(visit_next(true));
            continue;
        }
        Batch* b = free.back();
        free.pop_back();
        b->bytes.clear();
        b->ends.clear();
        while (b->ends.size() < kRowsPerBatch) {
            const auto text = next_text(statement);
            if (!text || !*text) {
                if (!text) stepped = std::unexpected(text.error());
                done = true;
                break;
            }
            b->bytes.append(**text);
            b->ends.push_back(b->bytes.size());
        }
        if (b->ends.empty()) {
            free.push_back(b);
        } else {
            pipe.publish(b);
            ++in_flight;
        }
    }
    // Every row before the one that ended the stepping is visited before its failure counts.
    while (in_flight > 0) ORVIK_TRY(visit_next(true));
    return stepped;
}

}  // namespace

Status visit_entry_rows(Statement& statement, EntryReading read, const EntryRowVisit& visit) {
    ORVIK_TRY_ASSIGN(const bool more, visit_here(statement, read, visit, kRowsOnOneThread));
    if (!more) return {};
    return visit_rest(statement, read, visit);
}

}  // namespace orvik
