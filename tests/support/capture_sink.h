#pragma once

#include <cstddef>
#include <string>

#include "platform/byte_stream.h"

namespace tol::test {

// Keeps everything written to it, for in-process runs of the engine. As
// standard output's sink it can be made to fail every write, as a full disk
// or a closed descriptor would.
class capture_sink final : public byte_sink {
public:
    capture_sink() = default;
    explicit capture_sink(bool fail_writes) : fail_writes_(fail_writes) {}

    void write(const unsigned char* data, std::size_t size) override {
        if (fail_writes_)
            failed_ = true;
        else
            text.append(reinterpret_cast<const char*>(data), size);
    }
    bool failed() const { return failed_; }

    std::string text;

private:
    bool fail_writes_ = false;
    bool failed_ = false;
};

}  // namespace tol::test
