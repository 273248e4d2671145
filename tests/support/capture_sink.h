#pragma once

#include <cstddef>
#include <string>

#include "platform/byte_stream.h"

namespace tol::test {

// Keeps everything written to it, for in-process runs of the engine.
class capture_sink : public byte_sink {
public:
    void write(const unsigned char* data, std::size_t size) override {
        text.append(reinterpret_cast<const char*>(data), size);
    }
    std::string text;
};

}  // namespace tol::test
